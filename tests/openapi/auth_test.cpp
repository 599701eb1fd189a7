// Request authorization against a loopback service that records the exact bytes.
#include "connectors/auth.h"

#include <gtest/gtest.h>

#include "core/app.h"
#include "engine/fixture.h"
#include "support/loopback_server.h"

namespace ombr {
namespace {

using test::LoopbackServer;
using test::ReceivedRequest;
using test::ScriptedReply;

// The creation result is unwrapped here, so the tests that take a client need no check of their
// own.
http::Client client() {
  return http::Client::create().value();
}

// Sends a GET through the authorization step; gives the service's requests.
struct Sent {
  // Requests that reached the target service, in the order of arrival; empty when the request was
  // never sent.
  std::vector<ReceivedRequest> service;
  // Requests that reached the token endpoint; a test counts these to tell whether a grant was
  // asked for at all.
  std::vector<ReceivedRequest> tokens;
  // Set only when the send itself failed. A reply with an error status leaves it empty, so tests
  // must check it before they dereference it.
  std::optional<std::string> send_error;
};

// Starts both servers, lets the authorization step change the request, sends it once and returns
// what each server recorded. The default token reply is a valid grant, so a test that expects no
// token request would see "cc-token" turn up if one were made.
Sent authorize_and_send(const AuthConfig& auth, ScriptedReply token_reply = ScriptedReply::json(
                                                    200, R"({"access_token":"cc-token"})")) {
  LoopbackServer service([](const ReceivedRequest&) { return ScriptedReply::text(200, "ok"); });
  // The handler refers to the parameter, which outlives the server because both belong to this
  // call.
  LoopbackServer tokens([&](const ReceivedRequest&) { return token_reply; });
  // A copy is needed because the token server's port is known only now, while the caller's config
  // is const.
  AuthConfig a = auth;
  // Case tables are written before the token server exists, so they carry the marker "TOKEN",
  // which is swapped here for the real address. Any other URL is left alone, which is how a test
  // points at an endpoint that does not answer.
  if (auto* o = std::get_if<AuthOAuth2>(&a); o && o->token_url == "TOKEN")
    o->token_url = tokens.base_url() + "/token";
  auto c = client();
  http::Request req = http::Request::get(service.base_url() + "/x");
  // Set before the authorization step, so an API key that names the same header is added behind
  // this value and does not replace it.
  req.header("Accept", "application/json");
  // This step may itself send a token request through the same client. It reports nothing that is
  // checked here: a missing token shows only as a missing header on the service's side.
  oauth_client_credentials_token(req, a, c);
  Sent out;
  if (auto r = c.send(req); !r) out.send_error = r.error().text;
  // The records are read after the send has ended and before the two servers go out of scope with
  // this function.
  out.service = service.requests();
  out.tokens = tokens.requests();
  return out;
}

// Gives every value of a header in the order received, so that a header sent twice is seen as two
// entries. Names are compared without regard to case; the view is copied into a string because
// strcasecmp needs a terminated one.
std::vector<std::string> header_values(const ReceivedRequest& r, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : r.headers)
    if (strcasecmp(n.c_str(), std::string(name).c_str()) == 0) out.push_back(v);
  return out;
}

// For basic credentials the name and password are joined by a colon before the encoding: "al ice"
// and "p:ss" become "al ice:p:ss", which is YWwgaWNlOnA6c3M=. Two empty fields still leave the
// colon, which is Og==.
TEST(RequestAuth, HeaderOfEveryKind) {
  struct Case {
    const char* what;
    AuthConfig auth;
    const char* header;
    // An empty list means that the header must be absent, which differs from a list with one bare
    // "Bearer " value, where it is sent without a token.
    std::vector<std::string> values;
  } cases[] = {
      {"none", AuthNone{}, "Authorization", {}},
      {"bearer", AuthBearer{"tok-1"}, "Authorization", {"Bearer tok-1"}},
      {"bearer, empty token", AuthBearer{""}, "Authorization", {"Bearer "}},
      {"basic", AuthBasic{"al ice", "p:ss"}, "Authorization", {"Basic YWwgaWNlOnA6c3M="}},
      {"basic, both empty", AuthBasic{"", ""}, "Authorization", {"Basic Og=="}},
      {"apikey", AuthApiKey{"X-Api-Key", "k 1"}, "X-Api-Key", {"k 1"}},
      {"apikey naming Accept: both sent",
       AuthApiKey{"Accept", "text/plain"},
       "Accept",
       {"application/json", "text/plain"}},
      {"oauth2 with a stored token",
       AuthOAuth2{.token_url = "TOKEN", .client_id = "c", .access_token = "stored"},
       "Authorization",
       {"Bearer stored"}},
      {"oauth2 without token url or client id",
       AuthOAuth2{.token_url = "TOKEN"},
       "Authorization",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sent s = authorize_and_send(c.auth);
    // The error text is read only when the assertion fails, and then the optional is set.
    ASSERT_FALSE(s.send_error) << *s.send_error;
    ASSERT_EQ(s.service.size(), 1u);
    EXPECT_EQ(header_values(s.service[0], c.header), c.values);
    // The last row has a working token URL by now, since the marker was replaced, so it is the
    // empty client id alone that keeps the grant from being asked for.
    EXPECT_TRUE(s.tokens.empty());  // a stored token is used as it is
  }
}

// Covers an empty header name, a blank in a name, and line breaks in an API key and in a bearer
// token. A line break sent as it stands would start a new header line of the value's own choosing.
TEST(RequestAuth, UnsendableHeaderFailsTheRequest) {
  for (AuthConfig auth :
       {AuthConfig{AuthApiKey{"", "v"}}, AuthConfig{AuthApiKey{"X-K", "a\r\nX-Evil: 1"}},
        AuthConfig{AuthApiKey{"Bad Name", "v"}}, AuthConfig{AuthBearer{"t\nInjected: yes"}}}) {
    Sent s = authorize_and_send(auth);
    // The authorization step itself gives no error, so the bad header has to come to light when
    // the request is sent.
    ASSERT_TRUE(s.send_error);
    EXPECT_TRUE(s.send_error->starts_with("builder error: invalid header")) << *s.send_error;
    // The refusal must come before anything goes over the wire, not as an answer from the service.
    EXPECT_TRUE(s.service.empty());
  }
}

// The form follows the WHATWG rules: a blank becomes "+", "*" stays and "~" becomes %7E, so "c*~"
// is sent as c*%7E. Other bytes are escaped one by one, so "s/é" gives s%2F%C3%A9. An empty secret
// keeps its field, while an empty scope has none.
TEST(RequestAuth, ClientCredentialsGrant) {
  struct Case {
    const char* what;
    AuthOAuth2 auth;
    ScriptedReply reply;
    std::string form;
    // Authorization values expected at the service, not at the token endpoint; empty when the
    // reply held no usable token. The reply's status is not what decides, as the row with status
    // 400 shows.
    std::vector<std::string> authorization;
  } cases[] = {
      {"empty secret still sent",
       {.token_url = "TOKEN", .client_id = "app 1"},
       ScriptedReply::json(200, R"({"access_token":"cc-1","token_type":"Bearer"})"),
       "grant_type=client_credentials&client_id=app+1&client_secret=",
       {"Bearer cc-1"}},
      {"scope when set, WHATWG form bytes",
       {.token_url = "TOKEN", .client_id = "c*~", .client_secret = "s/é", .scope = "read write"},
       ScriptedReply::json(200, R"({"access_token":"cc-2"})"),
       "grant_type=client_credentials&client_id=c*%7E&client_secret=s%2F%C3%A9&scope=read+write",
       {"Bearer cc-2"}},
      {"status 400 with a token: used",
       {.token_url = "TOKEN", .client_id = "c"},
       ScriptedReply::json(400, R"({"access_token":"odd"})"),
       "grant_type=client_credentials&client_id=c&client_secret=",
       {"Bearer odd"}},
      {"token as a number: no header",
       {.token_url = "TOKEN", .client_id = "c"},
       ScriptedReply::json(200, R"({"access_token":5})"),
       "grant_type=client_credentials&client_id=c&client_secret=",
       {}},
      {"not JSON: no header",
       {.token_url = "TOKEN", .client_id = "c"},
       ScriptedReply::text(200, "access_token=x"),
       "grant_type=client_credentials&client_id=c&client_secret=",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sent s = authorize_and_send(c.auth, c.reply);
    // Asserted first because the checks below index the only entry.
    ASSERT_EQ(s.tokens.size(), 1u);
    EXPECT_EQ(s.tokens[0].method, "POST");
    EXPECT_EQ(s.tokens[0].target, "/token");
    EXPECT_EQ(s.tokens[0].body, c.form);
    EXPECT_EQ(s.tokens[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The client id and secret travel in the form alone, not a second time as a basic header.
    EXPECT_FALSE(s.tokens[0].has_header("Authorization"));
    // The service is called even in the rows that got no token; the request then goes out without
    // the header.
    ASSERT_EQ(s.service.size(), 1u);
    EXPECT_EQ(header_values(s.service[0], "Authorization"), c.authorization);
  }
}

TEST(RequestAuth, TokenEndpointUnreachableSendsWithoutHeader) {
  // This URL is not the marker, so the helper leaves it as it is and its own token server stays
  // out of play.
  AuthOAuth2 o{.token_url = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/t",
               .client_id = "c"};
  Sent s = authorize_and_send(o);
  // A failed token request is not a failed call: the service still gets its one request.
  ASSERT_EQ(s.service.size(), 1u);
  EXPECT_FALSE(s.service[0].has_header("Authorization"));
}

TEST(RequestAuth, RefreshGrant) {
  // The handler reads this string by reference, so assigning to it below changes the next answer
  // without a new server.
  std::string reply = R"({"access_token":"new-1"})";
  LoopbackServer tokens([&](const ReceivedRequest&) { return ScriptedReply::json(200, reply); });
  auto c = client();
  AuthOAuth2 o{.token_url = tokens.base_url() + "/token", .refresh_token = "r 1"};
  auto t = oauth_refresh_token(c, o);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->access_token, "new-1");
  // The reply named no refresh token, and that is told as an empty string, not as the old token "r
  // 1".
  EXPECT_EQ(t->refresh_token, "");
  // An empty client id is still sent; empty secret and scope are left out.
  EXPECT_EQ(tokens.requests().at(0).body, "grant_type=refresh_token&refresh_token=r+1&client_id=");

  o.client_id = "c";
  o.client_secret = "s";
  o.scope = "a b";
  reply = R"({"access_token":"new-2","refresh_token":"r-2"})";
  t = oauth_refresh_token(c, o);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->refresh_token, "r-2");  // rotation
  EXPECT_EQ(tokens.requests().at(1).body,
            "grant_type=refresh_token&refresh_token=r+1&client_id=c&client_secret=s&scope=a+b");

  // A null access token counts as none, though the request was made and is part of the count at
  // the end.
  reply = R"({"access_token":null})";
  EXPECT_FALSE(oauth_refresh_token(c, o));
  // Nothing asked without a refresh token, a token URL, or of another kind.
  EXPECT_FALSE(oauth_refresh_token(c, AuthOAuth2{.token_url = o.token_url}));
  // Here the token URL is missing; in the check before it was the refresh token.
  EXPECT_FALSE(oauth_refresh_token(c, AuthOAuth2{.refresh_token = "r"}));
  EXPECT_FALSE(oauth_refresh_token(c, AuthBearer{"b"}));
  // Two good refreshes and the null reply make three; the last three calls sent nothing.
  EXPECT_EQ(tokens.requests().size(), 3u);
}

// A refusal with 401 leads to one refresh, the new tokens are put in the stored record, an event
// is sent, and the call is made again with the new token.
TEST(RequestAuth, RefusedCallRefreshesStoresAnnouncesAndResendsOnce) {
  test::EngineEnv env;
  LoopbackServer tokens([](const ReceivedRequest&) {
    return ScriptedReply::json(200, R"({"access_token":"fresh","refresh_token":"rot"})");
  });
  AuthOAuth2 o{.token_url = tokens.base_url() + "/t",
               .client_id = "c",
               .access_token = "old",
               .refresh_token = "r0"};
  // Three records share the same credentials, so only the id and the position can decide which one
  // is updated: "other" comes first with a different id, and "twin" repeats "svc" behind it.
  RegisteredOpenApiSpec other{.id = "other", .auth = o};
  RegisteredOpenApiSpec mine{.id = "svc", .auth = o};
  RegisteredOpenApiSpec twin{.id = "svc", .auth = o};
  env.state.openapi_specs.set({other, mine, twin});
  auto c = client();

  int resends = 0;
  // Stands in for the second call and is refused again, which would set off another refresh if the
  // routine looped.
  auto resend = [&](const std::string& token) {
    ++resends;
    return CallOutcome{401, "HTTP 401\nagain with " + token};
  };
  std::string out = refresh_and_resend(env.app, "svc", o, c, {401, "HTTP 401\nno"}, resend).text;
  EXPECT_EQ(out, "HTTP 401\nagain with fresh");  // a second 401 stands: one refresh per call
  EXPECT_EQ(resends, 1);
  EXPECT_EQ(tokens.request_count(), 1u);
  // Read back from the shared state, since the refreshed tokens are not written to the local
  // config.
  auto specs = env.state.openapi_specs.copy();
  EXPECT_EQ(std::get<AuthOAuth2>(specs[0].auth).access_token, "old");
  EXPECT_EQ(std::get<AuthOAuth2>(specs[1].auth).access_token, "fresh");
  EXPECT_EQ(std::get<AuthOAuth2>(specs[1].auth).refresh_token, "rot");
  EXPECT_EQ(std::get<AuthOAuth2>(specs[2].auth).access_token, "old");  // the first record only
  // The rotated refresh token is announced along with the access token, so that a listener holding
  // its own copy can replace both.
  EXPECT_EQ(env.sink.events(),
            (std::vector<test::Event>{
                test::ev("openapi-token-refreshed",
                         R"({"access_token":"fresh","spec_id":"svc","refresh_token":"rot"})")}));

  // Not a 401, or no refresh to be had: the first text stands, nothing else happens.
  env.sink.clear();
  // The config still holds a refresh token, so the status 403 alone prevents the refresh.
  EXPECT_EQ(refresh_and_resend(env.app, "svc", o, c, {403, "HTTP 403\n"}, resend).text,
            "HTTP 403\n");
  // The status decides, not the text.
  EXPECT_EQ(
      refresh_and_resend(env.app, "svc", o, c, {0, "HTTP 401 in a request error"}, resend).text,
      "HTTP 401 in a request error");
  EXPECT_EQ(
      refresh_and_resend(env.app, "svc", AuthBearer{"b"}, c, {401, "HTTP 401\n"}, resend).text,
      "HTTP 401\n");
  // Both counts are still those of the first call, so none of the three calls above refreshed or
  // sent again.
  EXPECT_EQ(resends, 1);
  EXPECT_EQ(tokens.request_count(), 1u);
  EXPECT_TRUE(env.sink.events().empty());
}

// The refresh works from the credentials handed in, not from the stored record. It must go ahead
// when the record is of another kind ("svc" holds a bearer token) and when there is no record at
// all ("job-own").
TEST(RequestAuth, RefreshForAServiceNotStoredAsOAuth2) {
  test::EngineEnv env;
  LoopbackServer tokens(
      [](const ReceivedRequest&) { return ScriptedReply::json(200, R"({"access_token":"t2"})"); });
  AuthOAuth2 o{.token_url = tokens.base_url() + "/t", .refresh_token = "r"};
  env.state.openapi_specs.set({RegisteredOpenApiSpec{.id = "svc", .auth = AuthBearer{"keep"}}});
  auto c = client();
  for (std::string id : {"svc", "job-own"}) {
    // Each round must find just its own event.
    env.sink.clear();
    std::string out =
        refresh_and_resend(env.app, id, o, c, {401, "HTTP 401\n"}, [](const std::string& t) {
          return CallOutcome{200, "HTTP 200\n" + t};
        }).text;
    EXPECT_EQ(out, "HTTP 200\nt2");
    // Without a rotated token in the reply the payload has no refresh_token key, not an empty one.
    EXPECT_EQ(
        env.sink.events(),
        (std::vector<test::Event>{test::ev("openapi-token-refreshed",
                                           R"({"access_token":"t2","spec_id":")" + id + R"("})")}));
  }
  // A stored record that is not OAuth2 keeps its kind and its value; the new token must not be
  // written over it.
  EXPECT_EQ(std::get<AuthBearer>(env.state.openapi_specs.copy()[0].auth).bearer_token, "keep");
}

}  // namespace
}  // namespace ombr
