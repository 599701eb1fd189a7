// Operation calls made by the model in chat turns, against loopback services.
#include "openapi/call.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "openapi/fixture.h"
#include "support/bombs.h"
#include "support/loopback_server.h"
#include "tools/builtin.h"
#include "util/base64.h"
#include "util/text.h"

namespace ombr {
namespace {

using test::LoopbackServer;
using test::OpenApiEnv;
using test::ReceivedRequest;
using test::ScriptedReply;

// The tool names in the tests come from the service title and the operationId, in lower case and
// with dots turned into underscores: "users.messages.sendMessage" under "Test API" is called as
// test_users_messages_sendmessage. The last paths are odd on purpose: a blank or "#" in a name, a
// blank in a path, and a path that begins with "@".
const char* kDoc = R"({"paths":{
  "/pets/{petId}":{
    "get":{"operationId":"getPet","parameters":[{"name":"petId","in":"path"},{"name":"q","in":"query"},
      {"name":"limit","in":"query","schema":{"type":"integer"}},{"name":"X-H","in":"header"}]},
    "delete":{"operationId":"delPet","parameters":[{"name":"petId","in":"path"}]}},
  "/items":{"post":{"operationId":"addItem","requestBody":{"content":{"application/json":{"schema":{
    "properties":{"b":{},"a":{}}}}}}}},
  "/status/{code}":{"get":{"operationId":"status","parameters":[{"name":"code","in":"path"}]}},
  "/mail":{"post":{"operationId":"users.messages.sendMessage","requestBody":{"content":{
    "application/json":{"schema":{"properties":{"raw":{},"to":{}}}}}}}},
  "/echo":{"post":{"operationId":"send_message_echo","requestBody":{"content":{
    "application/json":{"schema":{"properties":{"raw":{}}}}}}}},
  "/search":{"get":{"operationId":"search","parameters":[{"name":"page","in":"query"}],
    "requestBody":{"content":{"application/json":{"schema":{"properties":{"term":{}}}}}}}},
  "/odd":{"get":{"operationId":"blankName","parameters":[{"name":"a b","in":"query"}]},
    "put":{"operationId":"hashName","parameters":[{"name":"x#y","in":"query"}]}},
  "/odd path":{"get":{"operationId":"blankPath"}},
  "@127.0.0.1:1/away":{"get":{"operationId":"away"}}}})";

// Matches on the start of the target, including "/api". A service registered without that suffix,
// or a status code not listed here, gets the plain "{}" answer, which many tests rely on.
ScriptedReply by_path(const ReceivedRequest& r) {
  if (r.target.starts_with("/api/status/200"))
    return ScriptedReply::json(200, R"({"b":[1,{"d":true,"c":null}],"a":"x"})");
  if (r.target.starts_with("/api/status/404")) return ScriptedReply::text(404, "not found");
  if (r.target.starts_with("/api/status/204")) return ScriptedReply::text(204, "");
  return ScriptedReply::json(200, "{}");
}

// The server is declared first because the registration needs its address; members are destroyed
// in reverse order, so it also outlives the environment that calls it.
struct Service {
  LoopbackServer server{by_path};
  OpenApiEnv env;
  // The suffix is appended to the server's address as it stands, which lets a test register a base
  // URL with extra slashes.
  Service(const std::string& base_suffix = "/api") {
    env.register_spec("Test API", server.base_url() + base_suffix, kDoc, R"({"type":"none"})");
  }
  // Needs at least one recorded request, so callers first make sure that a call got through.
  ReceivedRequest last() { return server.requests().back(); }
};

// Arguments go where the document declares them and the rest is dropped. With petId "a b/c", q "é"
// and limit 10 the target is /api/pets/a%20b%2Fc?q=%C3%A9&limit=10, and "extra" is left out. A
// value that does not fit its type is dropped too: limit 2.5 is no integer, and q false is no
// string.
TEST(OpenApiCall, UrlQueryAndBody) {
  // The two trailing slashes must not show in the targets below, which all start with a single
  // "/api/".
  Service s("/api//");
  struct Case {
    const char* tool;
    const char* args;
    const char* request_line;  // method and target
    const char* body;          // nullptr: no body
    // nullptr means that the header must be absent. An empty body does not settle this: the POST
    // without arguments still names JSON, while the GET without body arguments names nothing.
    const char* content_type;
  } cases[] = {
      {"test_getpet", R"({"petId":"a b/c","q":"é","limit":10,"extra":"x","X-H":"h"})",
       "GET /api/pets/a%20b%2Fc?q=%C3%A9&limit=10", nullptr, nullptr},
      {"test_getpet", R"({"q":"a b&c","limit":2.5})", "GET /api/pets/{petId}?q=a%20b%26c", nullptr,
       nullptr},
      // A number's or a boolean's JSON text fills a path placeholder; objects,
      // arrays and null leave it as it stands.
      {"test_getpet", R"({"petId":7,"limit":-3,"q":false})", "GET /api/pets/7?limit=-3", nullptr,
       nullptr},
      {"test_getpet", R"({"petId":-2.5})", "GET /api/pets/-2.5", nullptr, nullptr},
      {"test_getpet", R"({"petId":true})", "GET /api/pets/true", nullptr, nullptr},
      {"test_getpet", R"({"petId":1e300})", "GET /api/pets/1e300", nullptr, nullptr},
      {"test_getpet", R"({"petId":{"id":1}})", "GET /api/pets/{petId}", nullptr, nullptr},
      {"test_getpet", R"({"petId":[1]})", "GET /api/pets/{petId}", nullptr, nullptr},
      {"test_getpet", R"({"petId":null})", "GET /api/pets/{petId}", nullptr, nullptr},
      {"test_getpet", R"(["not an object"])", "GET /api/pets/{petId}", nullptr, nullptr},
      // A GET sends the body its arguments make.
      {"test_search", R"({"term":"cats","page":2})", "GET /api/search?page=2", R"({"term":"cats"})",
       "application/json"},
      {"test_search", R"({"page":2})", "GET /api/search?page=2", "", nullptr},
      {"test_additem", R"({"b":2,"a":null})", "POST /api/items", R"({"a":null,"b":2})",
       "application/json"},
      {"test_additem", R"({})", "POST /api/items", "", "application/json"},
      {"test_delpet", R"({"petId":"x"})", "DELETE /api/pets/x", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // The server is shared by all rows, so each one is measured against the count before it.
    size_t before = s.server.request_count();
    EXPECT_EQ(s.env.call_in_turn(c.tool, c.args), "HTTP 200\n{}");
    // Guards the next step: without a new request, the last one recorded would belong to the row
    // before.
    ASSERT_EQ(s.server.request_count(), before + 1);
    ReceivedRequest r = s.last();
    EXPECT_EQ(r.method + " " + r.target, c.request_line);
    EXPECT_EQ(r.header("User-Agent"), "Ombrevia/0.1.7");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_FALSE(r.has_header("X-H"));  // header parameters are offered, never sent
    EXPECT_EQ(r.body, c.body ? c.body : "");
    if (c.content_type)
      EXPECT_EQ(r.header("Content-Type"), c.content_type);
    else
      EXPECT_FALSE(r.has_header("Content-Type"));
  }
}

// A text that starts with "HTTP" and a status means that the reply's head arrived, even if reading
// the body then failed. "Request error" means that there was no usable reply at all.
TEST(OpenApiCall, ResultTexts) {
  Service s;
  // The reply has "b" before "a" and "d" before "c"; the expected text shows that JSON is printed
  // anew with its keys sorted.
  EXPECT_EQ(
      s.env.call_in_turn("test_status", R"({"code":"200"})"),
      "HTTP 200\n{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {\n      \"c\": null,\n      \"d\": "
      "true\n    }\n  ]\n}");
  EXPECT_EQ(s.env.call_in_turn("test_status", R"({"code":"404"})"), "HTTP 404\nnot found");
  // The line break after the status stays even when the body is empty.
  EXPECT_EQ(s.env.call_in_turn("test_status", R"({"code":"204"})"), "HTTP 204\n");
  // Long replies reach the model cut exactly as their whole text would be.
  std::string zeros = "[0";
  // The text has 5001 short numbers, and the pretty form puts each on a line of its own, so what
  // the model would see is much longer than what was sent.
  for (int i = 0; i < 5000; ++i) zeros += ",0";
  zeros += "]";
  std::string words;
  // Each character takes two bytes, so a cut made at any byte could fall inside one.
  for (int i = 0; i < 4000; ++i) words += "\xC3\xA9";
  s.server.set_handler([&](const ReceivedRequest& r) {
    if (r.target.ends_with("/json")) return ScriptedReply::json(200, zeros);
    return ScriptedReply::text(200, words);
  });
  // The expected text is built whole and then cut by the shared function, so this holds however
  // the length limit is set.
  for (const std::string& whole :
       {"HTTP 200\n" + json::write_pretty(json::parse(zeros).value()), "HTTP 200\n" + words}) {
    // The path's last part selects the handler's answer, so it is worked out from the text that is
    // expected back.
    std::string code = whole.starts_with("HTTP 200\n[") ? "json" : "text";
    EXPECT_EQ(s.env.call_in_turn("test_status", R"({"code":")" + code + R"("})"),
              cut_result_text(whole, whole.size()))
        << code;
  }
  // A reply of more values than the budget is refused; one of exactly the budget
  // is read.
  for (uint64_t n : {kOpenApiMaxValues, kOpenApiMaxValues + 1}) {
    std::string many = "[0";
    // The array counts as a value too. It holds one zero from the start and gets n - 2 more, which
    // makes n - 1 zeros and n values in all.
    for (uint64_t i = 2; i < n; ++i) many += ",0";
    many += "]";
    s.server.set_handler([&](const ReceivedRequest&) { return ScriptedReply::json(200, many); });
    std::string text = s.env.call_in_turn("test_status", R"({"code":"json"})");
    // The status is kept in the refusal, because the head had been read before the body turned out
    // to be too much.
    if (n > kOpenApiMaxValues)
      EXPECT_EQ(text,
                "HTTP 200 \xE2\x80\x94 read error: the reply is too large to read: more than "
                "1000000 values");
    else
      EXPECT_TRUE(text.starts_with("HTTP 200\n[\n  0,")) << text.substr(0, 40);
  }
  s.server.set_handler(by_path);
  // A body that breaks off, or that does not decompress, after the head arrived.
  s.server.set_handler([](const ReceivedRequest& r) {
    if (r.target.ends_with("/cut")) {
      // The head is complete and promises a body, but the connection is dropped partway through
      // it.
      auto reply = ScriptedReply::json(200, R"({"a":1})").split_every(3);
      reply.drop_mid_body = true;
      return reply;
    }
    // The header claims gzip while the bytes are plain text, so the decoder fails. The 502 must
    // still be told.
    return ScriptedReply::text(502, "not gzip at all").header("Content-Encoding", "gzip");
  });
  EXPECT_EQ(s.env.call_in_turn("test_status", R"({"code":"cut"})"),
            "HTTP 200 \xE2\x80\x94 read error: request or response body error");
  EXPECT_EQ(s.env.call_in_turn("test_status", R"({"code":"zip"})"),
            "HTTP 502 \xE2\x80\x94 read error: error decoding response body");

  // A separate environment whose base URL has no listener behind it. There is no status to tell,
  // so the text gives the full URL and the cause.
  OpenApiEnv down;
  std::string base = "http://127.0.0.1:" + std::to_string(test::unused_port());
  down.register_spec("Test API", base, kDoc, R"({"type":"none"})");
  EXPECT_EQ(down.call_in_turn("test_status", R"({"code":"1"})"),
            "Request error: error sending request for url (" + base +
                "/status/1)\n  caused by: Couldn't connect to server");
}

// Replies are read up to a cap: a gzip body that inflates to a gigabyte is cut
// off early (in a child that may grow by far less), and a token reply past its
// own cap gives no token.
TEST(OpenApiCall, RepliesPastTheCapAreRefusedWithinMemory) {
  Service s;
  s.server.set_handler([](const ReceivedRequest&) {
    // 65,536 blanks repeated 16,384 times make 1,073,741,824 bytes, one gigabyte, from a small
    // compressed body.
    auto z = test::deflate_repeated(std::string(1 << 16, ' '), 1 << 14, true);
    return ScriptedReply::text(200, std::move(z.bytes), "application/json")
        .header("Content-Encoding", "gzip");
  });
  // The operation is called in the child itself: the scripted model server
  // of a chat turn lives in this process.
  RegisteredOpenApiSpec spec = s.env.state().openapi_specs.copy().at(0);
  // Points into the operations of the local copy above, which therefore has to stay alive until
  // the call is done.
  const OpenApiOperation* status = nullptr;
  for (const auto& op : spec.operations)
    if (op.name == "test_status") status = &op;
  ASSERT_TRUE(status);
  // The child may grow by 256 MiB, a quarter of the inflated body. A reader that first took in
  // everything and then checked the size would run out, while one that stops at 16 MiB has ample
  // room.
  auto got = test::run_with_memory_cap(256u << 20, [&] {
    return run_openapi_operation(spec, *status, json::parse(R"({"code":"1"})").value(),
                                 s.env.core->app());
  });
  // No text means that the child ended without a result; how it ended is then printed.
  ASSERT_TRUE(got.text) << got.how;
  EXPECT_EQ(*got.text, "HTTP 200 \xE2\x80\x94 read error: the reply is larger than 16 MiB");

  LoopbackServer tokens([](const ReceivedRequest&) {
    // The JSON is valid and the 2 MiB of blanks behind it are allowed white space, so only the
    // size can be the reason to refuse it.
    return ScriptedReply::json(200, R"({"access_token":"t"})" + std::string(2 << 20, ' '));
  });
  s.server.set_handler(by_path);
  s.env.register_spec(
      "Client", s.server.base_url(), kDoc,
      R"({"type":"oauth2","token_url":")" + tokens.base_url() + R"(/token","client_id":"cid"})");
  // The lost token does not fail the call, which goes out without credentials.
  EXPECT_EQ(s.env.call_in_turn("client_status", R"({"code":"1"})"), "HTTP 200\n{}");
  // One request shows that the token was asked for and its reply refused, not that the grant was
  // skipped.
  EXPECT_EQ(tokens.request_count(), 1u);
  EXPECT_FALSE(s.server.requests().back().has_header("Authorization"));
}

TEST(OpenApiCall, StaysWithTheServiceOrigin) {
  Service s;
  LoopbackServer elsewhere(
      [](const ReceivedRequest&) { return ScriptedReply::text(200, "got it"); });
  // Every call to the service is now sent on to another port, which counts as another origin even
  // on the same host.
  s.server.set_handler([&](const ReceivedRequest&) {
    return ScriptedReply::redirect(302, elsewhere.base_url() + "/steal");
  });
  std::string out = s.env.call_in_turn("test_status", R"({"code":"1"})");
  EXPECT_TRUE(out.starts_with("Request error: redirect to another origin refused for url (" +
                              s.server.base_url() + "/api/status/1)"))
      << out;
  // The error text alone would not prove this: the other server must not have been contacted at
  // all.
  EXPECT_EQ(elsewhere.request_count(), 0u);

  // A path value is one segment; a dot segment would climb out of the path.
  size_t before = s.server.request_count();
  // Escaping would not help here, as a dot has no need of it and a segment of only dots would be
  // resolved away. Such values are refused by name instead.
  EXPECT_EQ(s.env.call_in_turn("test_status", R"({"code":".."})"),
            "Request error: the path value of 'code' may not be \".\" or \"..\"");
  EXPECT_EQ(s.env.call_in_turn("test_status", R"({"code":"."})"),
            "Request error: the path value of 'code' may not be \".\" or \"..\"");
  // A document path that turns the base URL's host into the user part of another.
  s.env.register_spec("Bare", s.server.base_url(), kDoc, R"({"type":"bearer","bearer_token":"t"})");
  EXPECT_EQ(s.env.call_in_turn("bare_away", "{}"), "Request error: the URL " + s.server.base_url() +
                                                       "@127.0.0.1:1/away leaves the "
                                                       "service's origin " +
                                                       s.server.base_url());
  // The count was taken after the redirect, so it shows that the two dot values and the "@" path
  // were all refused before a request was made.
  EXPECT_EQ(s.server.request_count(), before);
}

// A query parameter name or a document path that cannot stand in a URL is
// named in the error; nothing is sent.
TEST(OpenApiCall, NamesThatCannotStandInAUrlAreTold) {
  // The two query names are checked only when their argument is given, but a path is part of every
  // call, so test_blankpath fails even with no arguments.
  Service s;
  struct Case {
    const char* tool;
    const char* args;
    std::string text;
  } cases[] = {
      {"test_blankname", R"({"a b":"1"})",
       "Request error: the query parameter name 'a b' cannot be sent in a URL: it holds a blank "
       "or a control character"},
      {"test_hashname", R"({"x#y":"1"})",
       "Request error: the query parameter name 'x#y' cannot be sent in a URL: it holds \"#\", "
       "which would end the query"},
      {"test_blankpath", "{}",
       "Request error: the operation's path '/odd path' cannot be sent in a URL: it holds a blank "
       "or a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(s.env.call_in_turn(c.tool, c.args), c.text);
  }
  // Checked before the last call, which does reach the service.
  EXPECT_EQ(s.server.request_count(), 0u);
  // Without that argument the name is not in the URL, and the call goes.
  EXPECT_EQ(s.env.call_in_turn("test_blankname", "{}"), "HTTP 200\n{}");
}

// Every request of a call has a connect limit and a whole-request limit (set
// short here): a service that never accepts, never answers or stops mid-body
// ends the call with a text that says so; token requests that never answer
// leave the call without a token, or the refused call's text standing.
TEST(OpenApiCall, TimeLimitsEndCallsThatNeverFinish) {
  using namespace std::chrono_literals;
  // Stays in the connect phase, so it is the connect limit that ends the call and not the limit on
  // the whole request.
  test::FullListener never_accepts;
  // The head is held back for an hour, far beyond the limits below. Used both as a service and as
  // a token endpoint.
  auto silent = [](const ReceivedRequest&) {
    ScriptedReply r;
    r.head_delay = 1h;
    return r;
  };
  LoopbackServer never_answers(silent);
  LoopbackServer stalls([](const ReceivedRequest&) {
    // The head and the first three bytes arrive at once and the next piece an hour later, so the
    // status is known when time runs out.
    return ScriptedReply::json(200, R"({"a":1})").split_every(3, 1h);
  });
  LoopbackServer fine(by_path);
  LoopbackServer refuses(
      [](const ReceivedRequest&) { return ScriptedReply::text(401, "expired"); });
  LoopbackServer tokens(silent);
  const std::string token_url = tokens.base_url() + "/token";

  Limits limits;
  // The two limits differ so that the number in each text shows which of them ended the call.
  limits.openapi_connect = 200ms;
  limits.openapi_call = 300ms;
  OpenApiEnv env(nullptr, limits);
  struct Case {
    const char* title;
    std::string base;
    std::string auth;
    std::string text;
  } cases[] = {
      {"Closed", never_accepts.base_url(), R"({"type":"none"})",
       "Request error: could not connect to the service within 200 ms (" +
           never_accepts.base_url() + "/status/1)"},
      {"Silent", never_answers.base_url(), R"({"type":"none"})",
       "Request error: the service did not answer within 300 ms (" + never_answers.base_url() +
           "/status/1)"},
      {"Stalled", stalls.base_url(), R"({"type":"none"})",
       "HTTP 200 \xE2\x80\x94 read error: the reply did not end within 300 ms"},
      {"Client", fine.base_url(),
       R"({"type":"oauth2","token_url":")" + token_url + R"(","client_id":"c"})", "HTTP 200\n{}"},
      {"Refresh", refuses.base_url(),
       R"({"type":"oauth2","token_url":")" + token_url +
           R"(","access_token":"old","refresh_token":"r"})",
       "HTTP 401\nexpired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Titles differ from row to row, so each service gets a tool name of its own in the one shared
    // environment.
    env.register_spec(c.title, c.base, kDoc, c.auth);
    EXPECT_EQ(env.call_in_turn(text::to_lower(c.title) + "_status", R"({"code":"1"})"), c.text);
  }
  // One is the client credentials grant of "Client" and the other the refresh of "Refresh";
  // neither is tried again after it timed out.
  EXPECT_EQ(tokens.request_count(), 2u);
  // The timed out token request must not use up the call itself, which still gets its own time and
  // goes out.
  ASSERT_EQ(fine.request_count(), 1u);
  EXPECT_FALSE(fine.requests()[0].has_header("Authorization"));
  EXPECT_EQ(refuses.request_count(), 1u);  // no second request without a new token
}

// Calls reuse their connection to a service, also when they run at once, and
// a kept connection changes nothing of the origin rules.
TEST(OpenApiCall, CallsReuseConnections) {
  Service s;
  // Has to be set before the first call, since the second one can only reuse a connection that the
  // server kept open.
  s.server.set_keep_alive(true);
  LoopbackServer elsewhere(by_path);
  // Only the status matters here, so the printed JSON behind it is cut away.
  EXPECT_EQ(s.env.call_in_turn("test_status", R"({"code":"200"})").substr(0, 8), "HTTP 200");
  EXPECT_EQ(s.env.call_in_turn("test_status", R"({"code":"404"})"), "HTTP 404\nnot found");
  auto reqs = s.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The same connection number in both records proves the reuse, across two separate chat turns.
  EXPECT_EQ(reqs[1].connection, reqs[0].connection);

  // The operation is run directly below, so that several calls can be under way at once. All
  // threads read this one copy and change nothing in it.
  RegisteredOpenApiSpec spec = s.env.state().openapi_specs.copy().at(0);
  const OpenApiOperation* status = nullptr;
  for (const auto& op : spec.operations)
    if (op.name == "test_status") status = &op;
  ASSERT_TRUE(status);
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Each call gets a code of its own: thread 0 uses n0 to n9 and thread 3 uses n300 to n309.
        // None matches a special path in the handler, so every right answer is "{}", and an answer
        // meant for another kind of request would show.
        std::string code = "n" + std::to_string(t * 100 + i);
        std::string out = run_openapi_operation(
            spec, *status, json::parse(R"({"code":")" + code + R"("})").value(), s.env.core->app());
        if (out == "HTTP 200\n{}")
          ++right;
        else
          ADD_FAILURE() << out;
      }
    });
  // All threads must have ended before the total is read and the handler is replaced.
  for (auto& t : threads) t.join();
  // Four threads with ten calls each.
  EXPECT_EQ(right.load(), 40);

  // The connections kept from the calls above are still available, so the refusal is tested on a
  // reused one where it could be skipped by mistake.
  s.server.set_handler([&](const ReceivedRequest&) {
    return ScriptedReply::redirect(307, elsewhere.base_url() + "/steal");
  });
  std::string out = s.env.call_in_turn("test_status", R"({"code":"1"})");
  EXPECT_TRUE(out.starts_with("Request error: redirect to another origin refused")) << out;
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// The pending message replaces "raw" only for the mail operation, and only when the model's value
// is missing or looks like a placeholder, such as a short word or a text with a bracket. Apart
// from that, a value that holds ": " is taken for a written-out message and encoded, for any
// operation: "a: b" becomes YTogYg.
TEST(OpenApiCall, PendingEmailAndRawEncoding) {
  Service s;
  // Already in the encoded form, as the slot holds it, so it must show up in the body unchanged.
  const std::string msg = base64url_unpadded("To: a@b.c\r\n\r\nhi");
  struct Case {
    const char* what;
    const char* tool;
    const char* args;
    bool pending;
    std::string sent_body;
    // Whether the message is still pending after the call. Using it empties the slot, so that it
    // cannot be sent twice; a call that sends the model's own text leaves it for later.
    bool slot_after;
  } cases[] = {
      {"placeholder taken", "test_users_messages_sendmessage", R"({"raw":"PASTE_HERE","to":"x"})",
       true, R"({"raw":")" + msg + R"(","to":"x"})", false},
      {"nothing pending: the model's own", "test_users_messages_sendmessage",
       R"({"raw":"PASTE_HERE"})", false, R"({"raw":"PASTE_HERE"})", false},
      {"missing raw is added", "test_users_messages_sendmessage", R"({"to":"x"})", true,
       R"({"raw":")" + msg + R"(","to":"x"})", false},
      {"long text with a bracket", "test_users_messages_sendmessage",
       R"({"raw":"[the encoded message goes here]"})", true, R"({"raw":")" + msg + R"("})", false},
      {"long plain text unchanged", "test_users_messages_sendmessage",
       R"({"raw":"QUJDREVGR0hJSktMTU5PUFFSU1RVVg"})", true,
       R"({"raw":"QUJDREVGR0hJSktMTU5PUFFSU1RVVg"})", true},
      {"header lines encoded", "test_users_messages_sendmessage",
       R"({"raw":"Subject: Hi there friend\r\n\r\nbody"})", true,
       R"({"raw":")" + base64url_unpadded("Subject: Hi there friend\r\n\r\nbody") + R"("})", true},
      {"send_message is no send operation", "test_send_message_echo", R"({"raw":"x"})", true,
       R"({"raw":"x"})", true},
      {"any operation encodes ': '", "test_send_message_echo", R"({"raw":"a: b"})", false,
       R"({"raw":"YTogYg"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set or cleared for every row, because a row that does not use the message would pass it on
    // to the next.
    s.env.state().pending_email.set(c.pending ? std::optional<std::string>(msg) : std::nullopt);
    EXPECT_EQ(s.env.call_in_turn(c.tool, c.args), "HTTP 200\n{}");
    EXPECT_EQ(s.last().body, c.sent_body);
    EXPECT_EQ(s.env.state().pending_email.copy().has_value(), c.slot_after);
  }
}

// Only the client credentials row should contact the token server, so its count at the end also
// covers the four other kinds.
TEST(OpenApiCall, CredentialsOfEveryKind) {
  LoopbackServer server(by_path);
  LoopbackServer tokens([](const ReceivedRequest&) {
    return ScriptedReply::json(200, R"({"access_token":"cc-tok","token_type":"Bearer"})");
  });
  OpenApiEnv env;
  struct Case {
    const char* title;
    std::string auth;
    // Compared with the raw bytes, so the spelling of the header's name counts as well:
    // "X-API-KEY" has to keep its capitals.
    std::string line;  // the credential as it stands in the request head; "" for none
  } cases[] = {
      {"None", R"({"type":"none"})", ""},
      {"Bearer", R"({"type":"bearer","bearer_token":"b-tok"})", "Authorization: Bearer b-tok\r\n"},
      {"Key", R"({"type":"apikey","api_key_header":"X-API-KEY","api_key_value":"k-1"})",
       "X-API-KEY: k-1\r\n"},
      {"Basic", R"({"type":"basic","basic_username":"user","basic_password":"pa:ss"})",
       "Authorization: Basic dXNlcjpwYTpzcw==\r\n"},
      {"Client",
       R"({"type":"oauth2","token_url":")" + tokens.base_url() +
           R"(/token","client_id":"cid","client_secret":"sec","scope":"read"})",
       "Authorization: Bearer cc-tok\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    env.register_spec(c.title, server.base_url() + "/api", kDoc, c.auth);
    std::string tool = text::to_lower(c.title) + "_status";
    EXPECT_EQ(env.call_in_turn(tool, R"({"code":"1"})"), "HTTP 200\n{}");
    ReceivedRequest r = server.requests().back();
    if (c.line.empty()) {
      EXPECT_FALSE(r.has_header("Authorization"));
    } else {
      // The leading line break ties the match to the start of a header line; the credential must
      // not merely occur inside another value.
      EXPECT_NE(r.raw.find("\r\n" + c.line), std::string::npos) << r.raw;
    }
  }
  // The assertion protects the index below.
  ASSERT_EQ(tokens.request_count(), 1u);
  EXPECT_EQ(tokens.requests()[0].body,
            "grant_type=client_credentials&client_id=cid&client_secret=sec&scope=read");
}

// A secret still in its sealed form (its key could not be had) is never sent:
// the call fails with a text that says why, and no request leaves.
TEST(OpenApiCall, StillSealedSecretsAreNeverSent) {
  LoopbackServer server(by_path);
  LoopbackServer tokens([](const ReceivedRequest&) {
    return ScriptedReply::json(200, R"({"access_token":"cc-tok"})");
  });
  OpenApiEnv env;
  // The prefix marks a value as sealed. Here it stands for one that could not be opened when the
  // record was loaded.
  const std::string sealed = "ombr-sealed:v1:AAAA";
  struct Case {
    // Each row seals the field that is secret for its kind; names, ids and URLs stay readable.
    const char* title;
    std::string auth;
  } cases[] = {
      {"Bearer", R"({"type":"bearer","bearer_token":")" + sealed + R"("})"},
      {"Key", R"({"type":"apikey","api_key_header":"X-K","api_key_value":")" + sealed + R"("})"},
      {"Basic", R"({"type":"basic","basic_username":"u","basic_password":")" + sealed + R"("})"},
      {"Client", R"({"type":"oauth2","token_url":")" + tokens.base_url() +
                     R"(/t","client_id":"c","client_secret":")" + sealed + R"("})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    env.register_spec(c.title, server.base_url() + "/api", kDoc, c.auth);
    // The text names the service by its title, so the user can tell which record is affected.
    EXPECT_EQ(env.call_in_turn(text::to_lower(c.title) + "_status", R"({"code":"1"})"),
              fmt::format("Request error: the stored secrets of '{}' cannot be opened now: the "
                          "key they were sealed with is not available",
                          c.title));
  }
  EXPECT_EQ(server.request_count(), 0u);
  // The check has to come before the grant: otherwise the sealed client secret would already have
  // gone to the token endpoint.
  EXPECT_EQ(tokens.request_count(), 0u);
}

// The same rule as for the refresh routine alone, but followed through a whole chat turn, with the
// real second request and the stored record.
TEST(OpenApiCall, RefusedCallIsRefreshedOnce) {
  std::atomic<int> refreshes{0};
  LoopbackServer tokens([&](const ReceivedRequest&) {
    ++refreshes;
    return ScriptedReply::json(200, R"({"access_token":"fresh","refresh_token":"r2"})");
  });
  // Takes no token but the refreshed one, so a 200 can only come from the second request.
  LoopbackServer server([](const ReceivedRequest& r) {
    if (r.header("Authorization") == "Bearer fresh") return ScriptedReply::json(200, R"({"ok":1})");
    return ScriptedReply::json(401, R"({"error":"expired"})");
  });
  OpenApiEnv env;
  json::Value summary =
      env.register_spec("Test", server.base_url(), kDoc,
                        R"({"type":"oauth2","token_url":")" + tokens.base_url() +
                            R"(/t","client_id":"c","access_token":"stale","refresh_token":"r1"})");
  // The id is made at registration and is part of the event's payload, so it has to be read here.
  const std::string id = *summary.find_string("id");

  // Leaves only what the calls below send.
  env.sink.clear();
  EXPECT_EQ(env.call_in_turn("test_status", R"({"code":"1"})"), "HTTP 200\n{\n  \"ok\": 1\n}");
  EXPECT_EQ(refreshes.load(), 1);
  auto reqs = server.requests();
  // The refused call and its repeat. The repeat keeps the target and the other headers and differs
  // only in its token.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer stale");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer fresh");
  EXPECT_EQ(reqs[1].target, reqs[0].target);
  EXPECT_EQ(reqs[1].header("User-Agent"), "Ombrevia/0.1.7");
  // The record has no client secret and no scope, so neither field is in the form.
  EXPECT_EQ(tokens.requests()[0].body, "grant_type=refresh_token&refresh_token=r1&client_id=c");
  // Both tokens are stored: the old refresh token may no longer be accepted once a new one was
  // given out.
  auto stored = std::get<AuthOAuth2>(env.state().openapi_specs.copy()[0].auth);
  EXPECT_EQ(stored.access_token, "fresh");
  EXPECT_EQ(stored.refresh_token, "r2");
  int announced = 0;
  // Other events of the chat turn are passed over, so only this one's number is fixed.
  for (const auto& e : env.sink.events())
    if (e.name == "openapi-token-refreshed") {
      ++announced;
      EXPECT_EQ(e.payload,
                R"({"access_token":"fresh","spec_id":")" + id + R"(","refresh_token":"r2"})");
    }
  EXPECT_EQ(announced, 1);

  // A second 401 after the refresh stands as the result: one refresh per call.
  server.set_handler([](const ReceivedRequest&) { return ScriptedReply::text(401, "no"); });
  EXPECT_EQ(env.call_in_turn("test_status", R"({"code":"1"})"), "HTTP 401\nno");
  // The second call makes one more refresh, not one for each 401 it gets.
  EXPECT_EQ(refreshes.load(), 2);
  // Two requests from each call: the first try and the one repeat.
  EXPECT_EQ(server.request_count(), 4u);
}

}  // namespace
}  // namespace ombr
