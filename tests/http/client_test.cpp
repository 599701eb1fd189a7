#include "http/client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/status.h"
#include "support/loopback_server.h"
#include "util/duration.h"

namespace ombr::http {
namespace {

using test::LoopbackServer;
using test::ReceivedRequest;
using test::ScriptedReply;
using namespace std::chrono_literals;

Client make_client(Options o = {}) {
  return Client::create(std::move(o)).value();
}

TEST(HttpClient, PostJsonSendsExactBodyAndHeaders) {
  LoopbackServer server([](const ReceivedRequest&) { return ScriptedReply::json(200, "{}"); });
  auto client = make_client();
  std::string body = R"({"model":"m","stream":true})";
  auto r = client.send(Request::post_json(server.base_url() + "/api/chat", body));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/chat");
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Accept-Encoding"), "gzip,deflate,br");
  EXPECT_FALSE(reqs[0].has_header("Expect"));
  EXPECT_FALSE(reqs[0].has_header("User-Agent"));
  EXPECT_FALSE(reqs[0].has_header("Authorization"));
}

TEST(HttpClient, FormBodyAndHeaderPrecedence) {
  LoopbackServer server([](const ReceivedRequest&) { return ScriptedReply::text(200, "ok"); });
  Options o;
  o.user_agent = "Agent/1.0";
  o.default_headers = {{"Accept", "text/html"}, {"X-Default", "d"}};
  auto client = make_client(o);
  auto req = Request::post_form(server.base_url() + "/token",
                                {{"grant_type", "refresh_token"}, {"scope", "a b&c=d/é*~"}});
  req.header("accept", "text/plain");
  ASSERT_TRUE(client.send(req));
  auto got = server.requests().at(0);
  EXPECT_EQ(got.body, "grant_type=refresh_token&scope=a+b%26c%3Dd%2F%C3%A9*%7E");
  EXPECT_EQ(got.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got.header("User-Agent"), "Agent/1.0");
  EXPECT_EQ(got.header("Accept"), "text/plain");  // the request's own header wins
  EXPECT_EQ(got.header("X-Default"), "d");
}

TEST(HttpClient, MethodsAndBodies) {
  LoopbackServer server([](const ReceivedRequest&) { return ScriptedReply::text(200, "ok"); });
  auto client = make_client();
  struct Case {
    Request req;
    std::string method;
    std::string content_length;  // "" when absent
    std::string content_type;
  } cases[] = {
      {Request{.method = "PUT", .url = server.base_url()}, "PUT", "0", ""},
      {Request{.method = "PATCH",
               .url = server.base_url(),
               .headers = {{"Content-Type", "application/json"}}},
       "PATCH", "0", "application/json"},
      {Request{.method = "POST", .url = server.base_url()}, "POST", "0", ""},
      {Request{.method = "DELETE", .url = server.base_url()}, "DELETE", "", ""},
      {Request{.method = "DELETE", .url = server.base_url(), .body = "{}"}, "DELETE", "2", ""},
      {Request::get(server.base_url()), "GET", "", ""},
      {Request{.method = "GET", .url = server.base_url(), .body = "{}"}, "GET", "2", ""},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(client.send(c.req)) << c.method;
    auto got = server.requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.header("Content-Length"), c.content_length) << c.method;
    EXPECT_EQ(got.header("Content-Type"), c.content_type) << c.method;
    EXPECT_EQ(got.body, c.req.body.value_or("")) << c.method;
  }
}

TEST(HttpClient, RejectsHeadersThatWouldSplitTheRequest) {
  for (std::string bad :
       std::vector<std::string>{"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3), "a\x7f"}) {
    Options o;
    o.default_headers = {{"X-Key", bad}};
    EXPECT_FALSE(Client::create(o)) << bad;
  }
  EXPECT_FALSE(Client::create(Options{.default_headers = {{"Bad Name", "v"}}}));
  LoopbackServer server([](const ReceivedRequest&) { return ScriptedReply::text(200, "ok"); });
  auto client = make_client();
  auto r = client.send(Request::get(server.base_url()).header("X-Key", "v\r\nEvil: 1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Builder);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(valid_header_value("tab\tis fine"));
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  auto client = make_client();
  for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/", "not a url", "https://"}) {
    auto r = client.send(Request::get(url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, Error::Kind::Builder) << url;
  }
}

TEST(HttpClient, DecodesCompressedBodiesAndCharsets) {
  struct Case {
    ScriptedReply reply;
    std::string text;
  } cases[] = {
      {ScriptedReply::gzip(200, "zipped text", "text/plain"), "zipped text"},
      {ScriptedReply::text(200, "caf\xe9", "text/html; charset=ISO-8859-1"), "caf\xc3\xa9"},
      {ScriptedReply::text(200, "caf\xe9", "text/html; Charset=\"windows-1252\""), "caf\xc3\xa9"},
      {ScriptedReply::text(200,
                           "a\xff"
                           "b",
                           "text/plain"),
       "a\xef\xbf\xbd"
       "b"},
      {ScriptedReply::text(200, "a\xe2\x82", "text/plain; charset=no-such-set"), "a\xef\xbf\xbd"},
      {ScriptedReply::text(200, "\xe2\x82\xac", ""), "\xe2\x82\xac"},
  };
  for (auto& c : cases) {
    LoopbackServer server([&](const ReceivedRequest&) { return c.reply; });
    auto r = make_client().send(Request::get(server.base_url()));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->text(), c.text);
  }
}

TEST(HttpClient, BodyCapStopsTheTransfer) {
  // The cap counts decompressed bytes of the final reply only; a body that ends
  // exactly at the cap is whole.
  struct Case {
    ScriptedReply reply;
    size_t cap;
    std::string body;
    bool cut;
  } cases[] = {
      {ScriptedReply::text(200, "0123456789"), 4, "0123", true},
      {ScriptedReply::text(200, "0123456789"), 10, "0123456789", false},
      {ScriptedReply::text(200, "0123456789"), 0, "0123456789", false},
      {ScriptedReply::text(404, "0123456789").split_every(3), 5, "01234", true},
      {ScriptedReply::gzip(200, std::string(100000, 'z'), "text/plain"), 70000,
       std::string(70000, 'z'), true},
  };
  for (auto& c : cases) {
    LoopbackServer server([&](const ReceivedRequest& r) {
      if (r.target != "/") return c.reply;
      auto hop = ScriptedReply::redirect(302, "/final");
      hop.body = {{std::string(50, 'r')}};  // dropped, and not counted
      return hop;
    });
    Request req = Request::get(server.base_url() + "/");
    req.max_body = c.cap;
    auto r = make_client().send(req);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->body, c.body) << c.cap;
    EXPECT_EQ(r->body_cut, c.cut) << c.cap;
    EXPECT_EQ(r->status, c.reply.status);
  }
}

TEST(HttpClient, DamagedCompressedBodyIsADecodeError) {
  LoopbackServer server([](const ReceivedRequest&) {
    return ScriptedReply::text(200, "definitely not gzip", "text/plain")
        .header("Content-Encoding", "gzip");
  });
  auto r = make_client().send(Request::get(server.base_url()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error decoding response body");
}

TEST(HttpClient, StreamsPiecesAsTheyArrive) {
  LoopbackServer server([](const ReceivedRequest&) {
    return ScriptedReply::text(201, "line one\nline two\n").split_every(3, 5ms);
  });
  std::vector<std::string> pieces;
  int head_status = 0;
  auto head = make_client().stream(
      Request::get(server.base_url()),
      [&](const Head& h) {
        head_status = h.status;
        EXPECT_TRUE(pieces.empty());
      },
      [&](std::string_view p) {
        pieces.emplace_back(p);
        return true;
      });
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_EQ(head_status, 201);
  EXPECT_GT(pieces.size(), 3u);
  std::string joined;
  for (auto& p : pieces) joined += p;
  EXPECT_EQ(joined, "line one\nline two\n");

  auto stopped = make_client().stream(Request::get(server.base_url()), nullptr,
                                      [](std::string_view) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, Error::Kind::Aborted);
}

TEST(HttpClient, FailureTexts) {
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/api/tags";
  auto r = make_client().send(Request::get(refused));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Send);
  EXPECT_EQ(r.error().text, "error sending request for url (" + refused + ")");

  struct Case {
    ScriptedReply reply;
    Error::Kind kind;
    std::string text_prefix;
  } cases[] = {
      {[] {
         ScriptedReply s;
         s.drop_before_head = true;
         return s;
       }(),
       Error::Kind::Send, "error sending request for url (http://127.0.0.1:"},
      {[] {
         auto s = ScriptedReply::text(200, "partial");
         s.drop_mid_body = true;
         return s;
       }(),
       Error::Kind::Body, "request or response body error"},
      {[] {
         auto s = ScriptedReply::text(200, "partial").split_every(4);
         s.drop_mid_body = true;
         return s;
       }(),
       Error::Kind::Body, "request or response body error"},
  };
  for (auto& c : cases) {
    LoopbackServer server([&](const ReceivedRequest&) { return c.reply; });
    auto res = make_client().send(Request::get(server.base_url() + "/x"));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, c.kind) << res.error().detail;
    EXPECT_TRUE(res.error().text.starts_with(c.text_prefix)) << res.error().text;
  }
}

TEST(HttpClient, TotalTimeLimitCoversHeadAndBody) {
  LoopbackServer slow_head([](const ReceivedRequest&) {
    auto s = ScriptedReply::text(200, "late");
    s.head_delay = 5s;
    return s;
  });
  LoopbackServer slow_body([](const ReceivedRequest&) {
    auto s = ScriptedReply::text(200, "ab");
    s.split_every(1, 5s);
    return s;
  });
  auto client = make_client(Options{.total_timeout = 200ms});
  auto a = client.send(Request::get(slow_head.base_url()));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, Error::Kind::Send);
  EXPECT_TRUE(a.error().timed_out);
  auto b = client.send(Request::get(slow_body.base_url()));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, Error::Kind::Body);
  EXPECT_TRUE(b.error().timed_out);
}

// The limit that ran out and whether a connection was made: a listener that
// never accepts runs into the connect limit (or the whole-request one when that
// is shorter), one that accepts and never answers into the whole-request limit.
TEST(HttpClient, TimeLimitsSayWhichRanOut) {
  test::FullListener full;
  LoopbackServer silent([](const ReceivedRequest&) {
    ScriptedReply s;
    s.head_delay = 1h;
    return s;
  });
  struct Case {
    std::string url;
    Options options;
    bool connecting;
    std::chrono::milliseconds limit;
  } cases[] = {
      {full.base_url(), {.connect_timeout = 150ms, .total_timeout = 10s}, true, 150ms},
      {full.base_url(), {.connect_timeout = 10s, .total_timeout = 150ms}, true, 150ms},
      {full.base_url(), {.connect_timeout = 150ms}, true, 150ms},
      {silent.base_url(), {.connect_timeout = 10s, .total_timeout = 150ms}, false, 150ms},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url + " " + std::to_string(c.options.total_timeout.count()));
    auto r = make_client(c.options).send(Request::get(c.url + "/x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::Send);
    EXPECT_TRUE(r.error().timed_out);
    EXPECT_EQ(r.error().connecting, c.connecting);
    EXPECT_EQ(r.error().limit, c.limit);
  }
  EXPECT_EQ(duration_text(30s), "30 s");
  EXPECT_EQ(duration_text(250ms), "250 ms");
}

// A client that keeps its connections sends later requests on the connection
// of the same origin, from several threads at once, and a kept connection to
// another origin never carries a request's credentials there.
TEST(HttpClient, KeptConnectionsAreReusedPerOrigin) {
  LoopbackServer other(
      [](const ReceivedRequest& r) { return ScriptedReply::text(200, r.header("Authorization")); });
  LoopbackServer server([&](const ReceivedRequest& r) {
    if (r.target == "/away") return ScriptedReply::redirect(307, other.base_url() + "/landed");
    return ScriptedReply::text(200, r.target);
  });
  server.set_keep_alive(true);
  other.set_keep_alive(true);
  auto client = make_client(Options{.keep_connections = true});
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(client.send(Request::get(server.base_url() + "/a"))->body, "/a");
  auto first = server.requests();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1].connection, first[0].connection);
  EXPECT_EQ(first[2].connection, first[0].connection);

  // The redirect leaves the first origin: the credential stays behind, on the
  // kept connections of both origins alike.
  for (int i = 0; i < 2; ++i) {
    auto r = client.send(
        Request::get(server.base_url() + "/away").header("Authorization", "Bearer secret"));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->body, "");
  }
  auto landed = other.requests();
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_EQ(landed[1].connection, landed[0].connection);
  EXPECT_EQ(server.requests().back().connection, first[0].connection);

  // Requests at once from several threads: each is answered, none mixed up.
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string path = "/t" + std::to_string(t) + "-" + std::to_string(i);
        auto r = client.send(Request::get(server.base_url() + path));
        if (r && r->body == path) ++right;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 120);

  EXPECT_FALSE(Client::create(Options{.cookie_store = true, .keep_connections = true}));

  // Without keep_connections every request opens its own connection.
  size_t before = server.requests().size();
  auto fresh = make_client();
  ASSERT_TRUE(fresh.send(Request::get(server.base_url() + "/a")));
  ASSERT_TRUE(fresh.send(Request::get(server.base_url() + "/a")));
  auto last = server.requests();
  EXPECT_NE(last[before].connection, last[before + 1].connection);
}

TEST(HttpClient, RedirectsKeepCredentialsOnTheirOrigin) {
  LoopbackServer other([](const ReceivedRequest&) { return ScriptedReply::text(200, "other"); });
  LoopbackServer server([&](const ReceivedRequest& r) {
    if (r.target == "/same") return ScriptedReply::redirect(302, "/final");
    if (r.target == "/cross") return ScriptedReply::redirect(307, other.base_url() + "/landed");
    if (r.target == "/see-other") return ScriptedReply::redirect(303, "/final");
    if (r.target == "/ftp") return ScriptedReply::redirect(302, "ftp://127.0.0.1/x");
    if (r.target == "/loop") return ScriptedReply::redirect(302, "/loop");
    return ScriptedReply::text(200, "final");
  });
  auto client = make_client(Options{.default_headers = {{"X-Trace", "1"}}});
  auto same =
      client.send(Request::get(server.base_url() + "/same").header("Authorization", "Bearer s"));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->body, "final");
  EXPECT_EQ(same->final_url, server.base_url() + "/final");
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer s");

  auto cross = client.send(Request::post_json(server.base_url() + "/cross", "{}")
                               .header("Authorization", "Bearer s")
                               .header("Cookie", "a=b")
                               .credential("X-Api-Key", "k"));
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->body, "other");
  auto landed = other.requests().at(0);
  EXPECT_EQ(landed.method, "POST");  // 307 keeps the method and body
  EXPECT_EQ(landed.body, "{}");
  EXPECT_FALSE(landed.has_header("Authorization"));
  EXPECT_FALSE(landed.has_header("Cookie"));
  EXPECT_FALSE(landed.has_header("X-Api-Key"));
  EXPECT_EQ(server.requests().back().header("X-Api-Key"), "k");  // the first hop had it
  EXPECT_EQ(landed.header("X-Trace"), "1");

  auto pinned = Request::get(server.base_url() + "/cross");
  pinned.stay_on_origin = true;
  auto refused = client.send(pinned);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "redirect to another origin refused for url (" + server.base_url() + "/cross)");
  EXPECT_EQ(other.request_count(), 1u);  // only the earlier request reached it
  pinned.url = server.base_url() + "/same";
  EXPECT_EQ(client.send(pinned)->body, "final");

  auto see_other = client.send(Request::post_json(server.base_url() + "/see-other", "{}"));
  ASSERT_TRUE(see_other);
  EXPECT_EQ(server.requests().back().method, "GET");
  EXPECT_EQ(server.requests().back().body, "");

  auto ftp = client.send(Request::get(server.base_url() + "/ftp"));
  ASSERT_TRUE(ftp);
  EXPECT_EQ(ftp->status, 302);  // not followed

  auto loop = client.send(Request::get(server.base_url() + "/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, Error::Kind::Send);

  auto unfollowed = make_client(Options{.follow_redirects = false})
                        .send(Request::get(server.base_url() + "/same"));
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->status, 302);
}

TEST(HttpClient, CookieStoreLivesInTheClient) {
  LoopbackServer server([](const ReceivedRequest& r) {
    if (r.target == "/set")
      return ScriptedReply::redirect(302, "/after").header("Set-Cookie", "sid=42; Path=/");
    return ScriptedReply::text(200, r.header("Cookie"));
  });
  auto with = make_client(Options{.cookie_store = true});
  auto r = with.send(Request::get(server.base_url() + "/set"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "sid=42");  // carried on the redirect
  EXPECT_EQ(with.send(Request::get(server.base_url() + "/later"))->body, "sid=42");
  auto fresh = make_client(Options{.cookie_store = true});
  EXPECT_EQ(fresh.send(Request::get(server.base_url() + "/later"))->body, "");
  auto without = make_client();
  EXPECT_EQ(without.send(Request::get(server.base_url() + "/set"))->body, "");
}

TEST(HttpClient, ReasonPhrasesAndOrigins) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(reason_phrase(599), "<unknown status code>");
  EXPECT_EQ(reason_phrase(100), "Continue");  // the ends of the table
  EXPECT_EQ(reason_phrase(511), "Network Authentication Required");
  EXPECT_EQ(reason_phrase(99), "<unknown status code>");
  EXPECT_EQ(reason_phrase(512), "<unknown status code>");
  EXPECT_EQ(status_text(404), "HTTP 404 Not Found");
  EXPECT_EQ(status_text(599), "HTTP 599 <unknown status code>");
  EXPECT_EQ(status_text(401, WithReason::No), "HTTP 401");
  EXPECT_EQ(url_origin("HTTP://Example.COM/a"), "http://example.com:80");
  EXPECT_EQ(url_origin("https://example.com:8443/a"), "https://example.com:8443");
  EXPECT_EQ(url_origin("file:///x"), std::nullopt);
}

// The origin of a URL as curl's own parser gives it.
std::optional<std::string> curl_origin(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string s = scheme, h = host;
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    for (char& c : h) c = char(std::tolower((unsigned char)c));
    if (s == "http" || s == "https") out = s + "://" + h + ":" + port;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

// Origins are read without curl's parser where a URL is plain; every one of
// these must come out as curl reads it (plain or not), so that a check made one
// way and a redirect's made the other agree.
TEST(HttpClient, OriginsAgreeWithCurlsParser) {
  for (std::string url : {
           "http://example.com",
           "HTTPS://Api.Example.com:8443/v1?q=1#f",
           "http://h:80/",
           "https://h:443",
           "http://127.0.0.1:8080/x",
           "http://127.1/",
           "http://0x7f.0.0.1/",
           "http://0177.0.0.1/",
           "http://127.0.0.01/",
           "http://1.2.3.4.5/",
           "http://256.1.1.1/",
           "http://h:080/",
           "http://h:0/",
           "http://h:65536/",
           "http://h:/",
           "http://h.:1/",
           "http://a..b/",
           "http://user@h/",
           "http://h@evil.example/",
           "http://[::1]:8080/",
           "http://h%41/",
           "http://h_x/",
           "http://h/a b",
           "http://h\\@evil/",
           "http://h?x",
           "http://h#x",
           "http://ex-ample.com./",
           "http://xn--caf-dma.example/",
           "ftp://h/",
           "http:/h/",
           "http://",
           "http://:80/",
           "http://h:8080@evil/x",
           "http://1.2.3.foo/",
           "http://caf\xc3\xa9.example/",
           "http://999.1.1.1/",
           "http://1.2.3/",
           "http://01.2.3.4/",
           "http://a-1.2b.example/",
           "http://4294967296.1.1.1/",
           "http://h:99999/",
           "http://h:65535/x",
           "HtTp://H/",
       }) {
    SCOPED_TRACE(url);
    EXPECT_EQ(url_origin(url), curl_origin(url));
  }
}

}  // namespace
}  // namespace ombr::http
