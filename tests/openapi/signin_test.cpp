// The OAuth 2.0 sign-in, headless: a test opener plays the browser, against
// oauth2-mock-server, a strict provider on @node-oauth/oauth2-server, and a
// loopback token endpoint for the exact bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "connectors/auth.h"
#include "openapi/fixture.h"
#include "support/node_peer.h"
#include "openapi/oauth_signin.h"
#include "records/forms.h"
#include "support/loopback_server.h"
#include "support/process.h"

namespace ombr {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::ReceivedRequest;
using test::ScriptedReply;

std::string query_of(const std::string& url) {
  auto q = url.find('?');
  return q == std::string::npos ? "" : url.substr(q + 1);
}

// Plays the browser: GETs a URL and follows redirects, as a browser would.
http::Response browse(const std::string& url) {
  // Each visit has a client of its own, as visits run on several threads. A failed request gives
  // an empty response, which then counts as an empty page.
  auto client = http::Client::create().value();
  auto r = client.send(http::Request::get(url));
  return r ? *r : http::Response{};
}

// The URL opener of the tests. `provider`: follow the authorization URL to the
// provider; otherwise act as the provider and redirect straight back with a code.
class TestBrowser final : public UrlOpener {
 public:
  bool provider = true;
  // Makes `open` fail before any visit starts; it takes precedence over `do_nothing`.
  bool open_fails = false;
  bool stray_requests = false;  // an idle connection, a favicon and a forged state first
  // `open` reports success but nobody visits the callback, so a sign-in that waits for it runs
  // into its limit.
  bool do_nothing = false;

  // The visits use this object's members, so they must end before those go, and destroying a
  // std::thread that is still joinable would end the program. The tests declare the browser before
  // the environment, which holds a plain pointer to it.
  ~TestBrowser() override {
    for (auto& t : m_threads) t.join();
  }

  // Returns at once and leaves the visits to a thread, so the caller can go on to answer the
  // callback the visits ask for.
  Status open(const std::string& url) override {
    opened = url;
    if (open_fails) return fail("no display");
    if (do_nothing) return {};
    // The URL is captured by value: the reference may be gone by the time the thread reads it.
    m_threads.emplace_back([this, url] {
      std::string query = query_of(url);
      // The value comes back decoded, so it can be used as a URL as it is. An authorization URL
      // without `redirect_uri` is not provided for.
      std::string callback = *form_value(query, "redirect_uri");
      if (stray_requests) {
        // Stays open and silent through all three stray requests, so the listener has to serve
        // them beside it.
        int idle = hold_idle_connection(callback);
        shown(browse(callback.substr(0, callback.rfind('/')) + "/favicon.ico").body);
        shown(browse(callback + "?code=forged&state=wrong").body);
        // A refusal with neither code nor state, which must not end the wait either.
        shown(browse(callback + "?error=access_denied").body);
        ::close(idle);
      }
      // As the provider, the browser hands back the state it was given. The code in the redirect
      // decodes to `c+1 x`, holding a plus and a space so that a mistake in decoding or encoding
      // shows in the exchange.
      if (provider)
        shown(browse(url).body);
      else
        shown(browse(callback + "?state=" + *form_value(query, "state") + "&code=c%2B1+x&scope=a")
                  .body);
    });
    return {};
  }

  // The pages the browser was shown, once its visits have ended: the sign-in
  // may finish before the browser has read the last page.
  const std::vector<std::string>& shown_pages() {
    // After the join no visit can add a page, so the list is read without the lock. Call it once
    // the command has returned.
    for (auto& t : m_threads) t.join();
    // A joined thread cannot be joined again, so the list is emptied for the destructor and for
    // later calls.
    m_threads.clear();
    return m_pages;
  }

  // The last URL handed to `open`, kept even when `open` then fails.
  std::string opened;

 private:
  // A connection that sends nothing: the listener must not wait on it for ever.
  static int hold_idle_connection(const std::string& callback) {
    // std::stoi stops at the first character that is no digit, so `5000/callback` gives 5000. The
    // callback must name its port.
    int port = std::stoi(callback.substr(callback.rfind(':') + 1));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The caller owns the descriptor and closes it.
    return fd;
  }
  // Visits of two sign-ins may overlap.
  void shown(std::string page) {
    std::lock_guard lock(m_pages_mutex);
    // Pages pile up over all sign-ins of one browser, in the order they were read.
    m_pages.push_back(std::move(page));
  }
  std::mutex m_pages_mutex;
  std::vector<std::string> m_pages;
  std::vector<std::thread> m_threads;
};

// `oauth_wait` bounds the wait for the callback and `oauth_read` the reading of one connection. A
// sign-in that works does not use up the 20 s; they only keep a broken one from hanging. Callers
// may change the copy they get.
Limits short_limits(std::chrono::milliseconds wait = 20s) {
  Limits l;
  l.oauth_wait = wait;
  l.oauth_read = 300ms;
  return l;
}

// The fields sit one level down, under `args`, as the command expects them. The defaults serve
// tests in which the client does not matter.
json::Value sign_in_args(const std::string& authorize, const std::string& token,
                         const std::string& client_id = "cid", const std::string& secret = "sec",
                         const std::string& scope = "read write") {
  json::Value a = json::Value::object();
  a["authorization_url"] = authorize;
  a["token_url"] = token;
  a["client_id"] = client_id;
  a["client_secret"] = secret;
  a["scope"] = scope;
  json::Value args = json::Value::object();
  args["args"] = std::move(a);
  return args;
}

TEST(OAuthSignIn, CallbackRequests) {
  struct Case {
    const char* bytes;
    const char* method;
    const char* path;
    // Tells a missing parameter from an empty one: `code=` gives "", no `code` at all gives
    // nothing.
    std::optional<std::string> code;
    std::optional<std::string> state;
  } cases[] = {
      {"GET /callback?code=abc&scope=x HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/callback", "abc", {}},
      {"GET /callback?state=s1&code=a%2Bb+c HTTP/1.1\r\n", "GET", "/callback", "a+b c", "s1"},
      {"GET /callback?code=&code=second HTTP/1.1\r\n", "GET", "/callback", "", {}},
      {"GET /callback?x=1?code=later HTTP/1.1\r\n", "GET", "/callback", {}, {}},
      {"GET   /other?&&code=z\tHTTP/1.1\n", "GET", "/other", "z", {}},
      {"GET /callback?error=access_denied HTTP/1.1\r\n", "GET", "/callback", {}, {}},
      {"GET /callback?code=cut", "GET", "/callback", "cut", {}},
      {"GET", "GET", "", {}, {}},
      {"", "", "", {}, {}},
  };
  // The rows fix how loosely a request is read. `a%2Bb+c` decodes to `a+b c`. Of two codes the
  // first wins, even when empty. A second question mark is part of a value, so `x=1?code=later`
  // holds no code. Extra spaces, a tab, a bare newline or a request cut short are accepted, and
  // empty input gives empty fields rather than a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    CallbackRequest r = parse_callback_request(c.bytes);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.state, c.state);
  }
  // Pins both pages to their length in bytes, so a change to their text has to be repeated here.
  EXPECT_EQ(kAuthorizedPage.size(), 165u);
  EXPECT_EQ(kNoCodePage.size(), 175u);
}

TEST(OAuthSignIn, ExchangeBytesStateAndPkce) {
  LoopbackServer token([](const ReceivedRequest&) {
    return ScriptedReply::json(200,
                               R"({"access_token":"at","refresh_token":"rt","expires_in":60})");
  });
  TestBrowser browser;
  // Nothing is fetched from the authorization URL: the browser answers in the provider's place.
  browser.provider = false;
  browser.stray_requests = true;
  // The idle connection keeps its read deadline of a minute; it must not hold
  // up the requests that come on other connections meanwhile.
  Limits limits = short_limits();
  // Longer than the 20 s of the whole wait. A listener that took connections strictly in turn
  // would sit on the idle one until the sign-in timed out.
  limits.oauth_read = 60s;
  test::OpenApiEnv env(&browser, limits);
  // The space in "my app" and the `&` in "s&cret" are there to be encoded.
  auto r = env.invoke_value(
      "oauth2_authorize", sign_in_args("https://idp.example/auth?x=1", token.base_url() + "/token",
                                       "my app", "s&cret", "read write"));
  ASSERT_TRUE(r) << r.error();
  // `expires_in` from the token reply is not passed on.
  EXPECT_EQ(*r, R"({"access_token":"at","refresh_token":"rt"})");

  // Two question marks when the authorization URL has a query of its own.
  const std::string& url = browser.opened;
  // The match stops before the port, which differs from run to run. Spaces are `%20` in this URL
  // but `+` in the form body checked below.
  ASSERT_TRUE(url.starts_with(
      "https://idp.example/auth?x=1?client_id=my%20app&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
      << url;
  // Starts after the second question mark, so that `client_id` is not swallowed by the value of
  // `x`.
  std::string query = url.substr(url.find('?', url.find('?') + 1) + 1);
  std::string redirect = *form_value(query, "redirect_uri");
  EXPECT_NE(
      url.find("&scope=read%20write&response_type=code&access_type=offline&prompt=consent&state="),
      std::string::npos);
  EXPECT_NE(url.find("&code_challenge_method=S256"), std::string::npos);
  std::string state = *form_value(query, "state");
  EXPECT_GE(state.size(), 43u);

  // The stray requests got the "no code" page and did not end the wait.
  const auto& pages = browser.shown_pages();
  // The favicon, the forged state, the error and the real callback each got a page; the idle
  // connection got none. Checked first because the lines below index the list.
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[0], kNoCodePage);
  EXPECT_EQ(pages[1], kNoCodePage);  // forged state
  EXPECT_EQ(pages[2], kNoCodePage);  // an error instead of a code
  EXPECT_EQ(pages[3], kAuthorizedPage);

  auto exchange = token.requests().at(0);
  std::string form = exchange.body;
  std::string verifier = *form_value(form, "code_verifier");
  // The whole body is compared, so the order of the fields counts. form_encode with an empty key
  // gives `=` and the encoded value, and substr(1) drops the `=`.
  EXPECT_EQ(form, "code=c%2B1+x&client_id=my+app&client_secret=s%26cret&redirect_uri=" +
                      http::form_encode({{"", redirect}}).substr(1) +
                      "&grant_type=authorization_code&code_verifier=" + verifier);
  // The URL carries only the hash, and the exchange the verifier it was made from. The provider
  // compares the two, so they must belong to the same sign-in.
  EXPECT_EQ(*form_value(query, "code_challenge"), pkce_challenge(verifier));
  EXPECT_EQ(exchange.header("Content-Type"), "application/x-www-form-urlencoded");
  // The state is visible in the URL. Were it also the verifier, the URL would give away what the
  // challenge hides.
  EXPECT_NE(state, verifier);
}

TEST(OAuthSignIn, FailureTexts) {
  // The server's handler reads both by reference, so they are set before each sign-in starts.
  std::string reply;
  int status = 200;
  LoopbackServer token([&](const ReceivedRequest&) { return ScriptedReply::json(status, reply); });
  // `error` is the full text expected. When the provider sends no description, the dash and the
  // space after it stay at the end. An `error` that is an object is passed over, and an empty
  // `access_token` counts as missing.
  struct Case {
    int status;
    std::string reply;
    std::string error;
  } cases[] = {
      {400, R"({"error":"invalid_grant"})", "OAuth2 error: invalid_grant \xE2\x80\x94 "},
      {400, R"({"error":"invalid_client","error_description":"who?"})",
       "OAuth2 error: invalid_client \xE2\x80\x94 who?"},
      {200, R"({"refresh_token":"r"})", "Token exchange failed: the reply holds no access_token"},
      {200, R"({"error":{"x":1},"access_token":""})",
       "Token exchange failed: the reply holds no access_token"},
      {200, "<html>", "Token parse failed: " + json::parse("<html>").error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    status = c.status;
    reply = c.reply;
    // A new browser and a new core for each case, so no case sees what an earlier one left.
    TestBrowser browser;
    browser.provider = false;
    test::OpenApiEnv env(&browser, short_limits());
    EXPECT_EQ(env.invoke_value("oauth2_authorize", sign_in_args("http://idp/a", token.base_url())),
              fail(c.error));
  }
  {
    // An "error" that is no text is no failure.
    status = 200;
    reply = R"({"error":{"x":1},"access_token":"a"})";
    TestBrowser browser;
    browser.provider = false;
    test::OpenApiEnv env(&browser, short_limits());
    // A refresh token missing from the reply comes back as empty text and is not left out.
    EXPECT_EQ(env.invoke_value("oauth2_authorize", sign_in_args("http://idp/a", token.base_url())),
              std::string(R"({"access_token":"a","refresh_token":""})"));
  }
  {
    TestBrowser browser;
    browser.provider = false;
    test::OpenApiEnv env(&browser, short_limits());
    // Nothing listens on this port, so the connection itself fails and the message names the URL.
    std::string down = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/t";
    EXPECT_EQ(env.invoke_value("oauth2_authorize", sign_in_args("http://idp/a", down)),
              fail("Token exchange failed: error sending request for url (" + down + ")"));
  }
  {
    // A token endpoint that never answers ends the exchange at its limit.
    LoopbackServer silent([](const ReceivedRequest&) {
      ScriptedReply r;
      r.head_delay = 1h;
      return r;
    });
    TestBrowser browser;
    browser.provider = false;
    Limits limits = short_limits();
    // This limit ends the exchange, and the message takes its 300 ms from it. The server's delay
    // of an hour is far beyond it.
    limits.openapi_call = 300ms;
    test::OpenApiEnv env(&browser, limits);
    EXPECT_EQ(env.invoke_value("oauth2_authorize", sign_in_args("http://idp/a", silent.base_url())),
              fail("Token exchange failed: the token endpoint did not answer within 300 ms"));
  }
  {
    TestBrowser browser;
    // The opener's own reason, "no display", is passed on within the message.
    browser.open_fails = true;
    test::OpenApiEnv env(&browser, short_limits());
    EXPECT_EQ(env.invoke_value("oauth2_authorize", sign_in_args("http://idp/a", token.base_url())),
              fail("Could not open browser: no display"));
  }
  {
    TestBrowser browser;
    browser.do_nothing = true;
    // The wait is cut to 400 ms, yet the message still speaks of 5 minutes: its text does not
    // follow the limit.
    test::OpenApiEnv env(&browser, short_limits(400ms));
    EXPECT_EQ(env.invoke_value("oauth2_authorize", sign_in_args("http://idp/a", token.base_url())),
              fail("Authorization timed out after 5 minutes"));
  }
  {
    // A client secret the page could not open is not sent in its sealed form.
    TestBrowser browser;
    // Nobody visits the callback, so a sign-in that waited for it would end in the timeout text.
    // The expected error therefore shows that the secret is checked before that.
    browser.do_nothing = true;
    test::OpenApiEnv env(&browser, short_limits());
    EXPECT_EQ(env.invoke_value("oauth2_authorize", sign_in_args("http://idp/a", token.base_url(),
                                                                "cid", "ombr-sealed:v1:AAAA")),
              fail("Token exchange failed: the stored client secret cannot be opened now: the key "
                   "it was sealed with is not available"));
  }
  // The five rows of the table and the one success make six. The other sign-ins used another
  // endpoint or ended before the exchange.
  EXPECT_EQ(token.request_count(), 6u);
}

TEST(OAuthSignIn, MockProvider) {
  test::NodePeer mock(test::peer_script("mock_oauth.mjs"));
  OMBR_ASSERT_PEER_READY(mock);
  TestBrowser browser;
  browser.stray_requests = true;
  test::OpenApiEnv env(&browser, short_limits());
  auto args = sign_in_args(mock.url("/authorize"), mock.url("/token"), "cid", "sec", "openid");
  auto r = env.invoke_value("oauth2_authorize", args);
  ASSERT_TRUE(r) << r.error();
  auto tokens = rec::from_text<OAuthTokens>(*r).value();
  EXPECT_FALSE(tokens.access_token.empty());
  EXPECT_FALSE(tokens.refresh_token.empty());
  // The last page is the real one; those of the stray requests come before it.
  EXPECT_EQ(browser.shown_pages().back(), kAuthorizedPage);

  // Waiting for "ARMED" makes sure the provider has switched before the sign-in starts.
  ASSERT_EQ(mock.command("invalid_grant"), "ARMED");
  EXPECT_EQ(env.invoke_value("oauth2_authorize", args),
            fail("OAuth2 error: invalid_grant \xE2\x80\x94 "));
  // That sign-in uses the arming up: the refresh below works with nothing reset in between.
  ASSERT_EQ(mock.command("no_access_token"), "ARMED");
  EXPECT_EQ(env.invoke_value("oauth2_authorize", args),
            fail("Token exchange failed: the reply holds no access_token"));

  // The refresh grant and the client-credentials grant against the same provider.
  auto client = http::Client::create().value();
  // Uses the refresh token of the first sign-in, as the two failed ones gave none. The client
  // secret is left empty.
  auto refreshed = oauth_refresh_token(client, AuthOAuth2{.token_url = mock.url("/token"),
                                                          .client_id = "cid",
                                                          .refresh_token = tokens.refresh_token});
  ASSERT_TRUE(refreshed);
  EXPECT_FALSE(refreshed->access_token.empty());
  http::Request req = http::Request::get(mock.url("/userinfo"));
  // The token is not returned but put on the request as a header. The request is new, so that
  // header is the first. `ey` is how a JWT begins, being the base64 of `{"`.
  oauth_client_credentials_token(
      req, AuthOAuth2{.token_url = mock.url("/token"), .client_id = "cid", .client_secret = "sec"},
      client);
  EXPECT_TRUE(req.headers.at(0).value.starts_with("Bearer ey"));
}

TEST(OAuthSignIn, StrictProvider) {
  test::NodePeer strict(test::peer_script("strict_oauth.cjs"));
  OMBR_ASSERT_PEER_READY(strict);
  TestBrowser browser;
  test::OpenApiEnv env(&browser, short_limits());
  // The client id and secret have to match what the strict provider knows; the second sign-in
  // shows that another secret is refused.
  auto args =
      sign_in_args(strict.url("/authorize"), strict.url("/token"), "ombr-client", "s3cret", "read");
  auto r = env.invoke_value("oauth2_authorize", args);
  ASSERT_TRUE(r) << r.error();
  auto tokens = rec::from_text<OAuthTokens>(*r).value();
  EXPECT_FALSE(tokens.access_token.empty());
  ASSERT_FALSE(tokens.refresh_token.empty());

  // A wrong secret is refused by the provider with its own error.
  auto wrong = env.invoke_value(
      "oauth2_authorize",
      sign_in_args(strict.url("/authorize"), strict.url("/token"), "ombr-client", "nope", "read"));
  ASSERT_FALSE(wrong);
  // Only the start is compared, since the description after the dash is the provider's own
  // wording.
  EXPECT_TRUE(wrong.error().starts_with("OAuth2 error: invalid_client \xE2\x80\x94 "))
      << wrong.error();

  // Refresh tokens rotate: the old one is spent, the new one is what works.
  auto client = http::Client::create().value();
  AuthOAuth2 auth{.token_url = strict.url("/token"),
                  .client_id = "ombr-client",
                  .client_secret = "s3cret",
                  .refresh_token = tokens.refresh_token};
  // Spends the refresh token of the sign-in. `auth` is not changed by it and still holds the old
  // one, which the refusal below relies on.
  auto first = oauth_refresh_token(client, auth);
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->refresh_token.empty());
  EXPECT_NE(first->refresh_token, tokens.refresh_token);
  EXPECT_FALSE(oauth_refresh_token(client, auth));
  auth.refresh_token = first->refresh_token;
  // Also shows that trying the spent token did not invalidate the new one.
  EXPECT_TRUE(oauth_refresh_token(client, auth));
}

TEST(OAuthSignIn, ThroughTheCommandLineToolWithAProgramAsOpener) {
  test::NodePeer mock(test::peer_script("mock_oauth.mjs"));
  OMBR_ASSERT_PEER_READY(mock);
  test::TempDir home;
  std::string args = json::write_compact(
      sign_in_args(mock.url("/authorize"), mock.url("/token"), "cid", "sec", "openid"));
  // The variable set before the command keeps the tool's data in the temporary directory.
  // OMBR_INVOKE_PATH is joined to its neighbours at compile time, so it must be a string literal.
  // Both runs below put a further variable in front.
  std::string invoke = std::string("XDG_DATA_HOME=") + test::shell_quote(home.path()) +
                       " '" OMBR_INVOKE_PATH "' oauth2_authorize " + test::shell_quote(args);
  // The space after `=` sets the variable to an empty value, which the tool treats as having no
  // opener.
  auto refused = test::run_command("OMBR_URL_OPENER= " + invoke);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "error Could not open browser: no URL opener\n");

  std::string opener = test::source_dir() + "/tests/openapi/peers/browser.mjs";
  // The opener is now a separate program playing the browser, so the URL has to cross a process
  // boundary.
  auto signed_in = test::run_command("OMBR_URL_OPENER=" + test::shell_quote(opener) + " " + invoke);
  EXPECT_EQ(signed_in.status, 0) << signed_in.out;
  // A success prints `ok` and the reply, a failure `error` and its text. The token differs each
  // time, so only its start is compared.
  ASSERT_TRUE(signed_in.out.starts_with("ok {\"access_token\":\"ey")) << signed_in.out;
}

}  // namespace
}  // namespace ombr
