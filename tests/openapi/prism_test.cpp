// Prism, in validation proxy mode, checks every request we send against real
// documents (parameters, bodies and security of each kind) before it reaches
// the upstream service.
#include <gtest/gtest.h>

#include "openapi/fixture.h"
#include "support/node_peer.h"
#include "support/loopback_server.h"

namespace ombr {
namespace {

using test::LoopbackServer;
using test::ReceivedRequest;
using test::ScriptedReply;

// Prism takes the document as a file, while run_cases reads the text of the document of that name
// to register it. Both must be the same document, or Prism would check requests against other
// rules than those they were built from.
std::string example_path(const std::string& name) {
  return test::source_dir() + "/tests/peers/node_modules/@readme/oas-examples/3.0/json/" + name;
}

// One call of one tool. `title` and `tool` belong together: the title in lower case is the prefix
// of the tool name, so "Security" goes with `security_...`. `auth` is a std::string because one
// case splices in the token server's address, known only at run time.
struct Case {
  const char* title;
  std::string auth;
  const char* tool;
  const char* args;
  // True when the request must pass Prism and reach the upstream, false when Prism must refuse it.
  bool accepted;
};

// Requests go from the tool call to Prism and from there to `upstream`, which answers 200 with
// `{}` to whatever arrives. One Prism and one upstream serve all cases of a document. The upstream
// is created first because Prism is started with its address, and so it also outlives Prism.
void run_cases(const std::string& document, const std::vector<Case>& cases) {
  LoopbackServer upstream([](const ReceivedRequest&) { return ScriptedReply::json(200, "{}"); });
  test::NodePeer prism(test::peer_script("prism_proxy.cjs"),
                       {example_path(document), upstream.base_url()});
  OMBR_ASSERT_PEER_READY(prism);
  test::OpenApiEnv env;
  const std::string spec = test::oas_example(document);
  for (const auto& c : cases) {
    // The checks below are shared by all cases, so a failure has to name the tool and the
    // credentials it ran with.
    SCOPED_TRACE(std::string(c.tool) + " " + c.auth);
    // Titles repeat from case to case. Without this, records of earlier cases would offer the same
    // tool name with other credentials.
    env.state().openapi_specs.set({});
    env.register_spec(c.title, prism.url(), spec, c.auth);
    // The upstream's count runs on through all cases, so each case is measured against the count
    // before it.
    size_t before = upstream.request_count();
    std::string out = env.call_in_turn(c.tool, c.args);
    if (c.accepted) {
      // A tool result is the status line, a newline and the body, here the upstream's own `{}`
      // passed back through Prism.
      EXPECT_EQ(out, "HTTP 200\n{}");
      EXPECT_EQ(upstream.request_count(), before + 1);
    } else {
      // Prism's own refusal; the service never sees the request.
      EXPECT_TRUE(out.starts_with("HTTP 401\n") || out.starts_with("HTTP 422\n")) << out;
      EXPECT_EQ(upstream.request_count(), before);
    }
  }
}

TEST(OpenApiPrism, EveryAuthKindIsAccepted) {
  // Serves the one case that has a `token_url` and no stored access token, where a token must be
  // fetched first. It has to live until run_cases returns.
  LoopbackServer tokens([](const ReceivedRequest&) {
    return ScriptedReply::json(200, R"({"access_token":"cc-token","token_type":"Bearer"})");
  });
  // Each security scheme gets a tool that demands it. The second control does send a credential,
  // but a bearer token where the document wants an API key, so Prism has to tell the kinds apart.
  run_cases(
      "security.json",
      {
          {"Security", R"({"type":"none"})", "security_post_anything_no_auth", "{}", true},
          {"Security", R"({"type":"apikey","api_key_header":"X-API-KEY","api_key_value":"k"})",
           "security_put_anything_apikey", "{}", true},
          {"Security", R"({"type":"basic","basic_username":"u","basic_password":"p w"})",
           "security_post_anything_basic", "{}", true},
          {"Security", R"({"type":"bearer","bearer_token":"tok"})",
           "security_post_anything_bearer", "{}", true},
          {"Security", R"({"type":"oauth2","access_token":"stored"})",
           "security_get_anything_oauth2", "{}", true},
          {"Security",
           R"({"type":"oauth2","token_url":")" + tokens.base_url() +
               R"(/token","client_id":"c","client_secret":"s","scope":"write:things"})",
           "security_put_anything_oauth2", "{}", true},
          // Controls: without the credential Prism refuses.
          {"Security", R"({"type":"none"})", "security_post_anything_bearer", "{}", false},
          {"Security", R"({"type":"bearer","bearer_token":"tok"})",
           "security_put_anything_apikey", "{}", false},
      });
}

TEST(OpenApiPrism, PetstoreRequestsAreValid) {
  // Several values test the encoding. In "p&w" a bare `&` would start another query parameter, and
  // in "a/b" a bare slash would split the path segment and miss the route. `petId` is given as
  // text: "12" passes as an integer, "twelve" does not.
  run_cases(
      "petstore.json",
      {
          {"Petstore", R"({"type":"apikey","api_key_header":"api_key","api_key_value":"k"})",
           "petstore_getpetbyid", R"({"petId":"12"})", true},
          {"Petstore", R"({"type":"apikey","api_key_header":"api_key","api_key_value":"k"})",
           "petstore_getinventory", "{}", true},
          {"Petstore", R"({"type":"oauth2","access_token":"t"})", "petstore_findpetsbystatus",
           R"({"status":"available"})", true},
          {"Petstore", R"({"type":"none"})", "petstore_loginuser",
           R"({"username":"al ice","password":"p&w"})", true},
          {"Petstore", R"({"type":"none"})", "petstore_deleteorder", R"({"orderId":"5"})", true},
          {"Petstore", R"({"type":"none"})", "petstore_getuserbyname", R"({"username":"a/b"})",
           true},
          // Controls: a path value of the wrong type, a missing credential.
          {"Petstore", R"({"type":"apikey","api_key_header":"api_key","api_key_value":"k"})",
           "petstore_getpetbyid", R"({"petId":"twelve"})", false},
          {"Petstore", R"({"type":"none"})", "petstore_getinventory", "{}", false},
      });
}

}  // namespace
}  // namespace ombr
