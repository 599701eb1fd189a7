// Credentials as openapi-backend reads them: each kind's exact value, and the
// token that a refresh after a 401 brought.
#include <gtest/gtest.h>

#include "openapi/fixture.h"
#include "support/node_peer.h"
#include "support/loopback_server.h"

namespace ombr {
namespace {

using test::LoopbackServer;
using test::ReceivedRequest;
using test::ScriptedReply;

// The backend checks the credentials by the same security.json that is registered here, so its
// report shows what an independent reader took from the request.
TEST(OpenApiBackend, ExactCredentialsOfEveryKind) {
  test::NodePeer backend(test::peer_script("exact_creds.cjs"),
                         {test::source_dir() +
                          "/tests/peers/node_modules/@readme/oas-examples/3.0/json/security.json"});
  OMBR_ASSERT_PEER_READY(backend);
  // The answer depends on the grant: a refresh gives "fresh" and anything else "cc-token", so the
  // value the backend reports also tells which path the call took.
  LoopbackServer tokens([](const ReceivedRequest& r) {
    if (r.body.starts_with("grant_type=refresh_token"))
      return ScriptedReply::json(200, R"({"access_token":"fresh"})");
    return ScriptedReply::json(200, R"({"access_token":"cc-token"})");
  });
  const std::string doc = test::oas_example("security.json");
  struct Case {
    // A string and not a literal, because the token server's port is joined in at run time.
    std::string auth;
    const char* tool;
    const char* seen;  // the security results as the backend reports them
  } cases[] = {
      {R"({"type":"bearer","bearer_token":"b.t-1"})", "security_post_anything_bearer",
       R"("authorized": true,    "bearer": "b.t-1")"},
      {R"({"type":"apikey","api_key_header":"X-API-KEY","api_key_value":"k=1 2"})",
       "security_put_anything_apikey", R"("apiKey_header": "k=1 2",    "authorized": true)"},
      {R"({"type":"basic","basic_username":"al ice","basic_password":"pa:ss é"})",
       "security_post_anything_basic", R"("authorized": true,    "basic": "al ice:pa:ss é")"},
      {R"({"type":"oauth2","token_url":")" + tokens.base_url() +
           R"(/t","client_id":"c","client_secret":"s"})",
       "security_put_anything_oauth2",
       R"("authorized": true,    "oauth2_clientCredentials": "cc-token")"},
      {R"({"type":"oauth2","token_url":")" + tokens.base_url() +
           R"(/t","client_id":"c","access_token":"stale","refresh_token":"r"})",
       "security_get_anything_oauth2",
       R"("authorized": true,    "oauth2_authorizationCode": "fresh")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // A new environment for each case keeps the "security_" tool names bound to that case's
    // credentials alone.
    test::OpenApiEnv env;
    env.register_spec("Security", backend.url(), doc, c.auth);
    std::string out = env.call_in_turn(c.tool, "{}");
    // Flatten the pretty reply to compare one line.
    std::string flat;
    // Only the line breaks go; the indentation stays. That is why the expected texts hold runs of
    // four blanks between two fields.
    for (char ch : out)
      if (ch != '\n') flat.push_back(ch);
    EXPECT_TRUE(flat.starts_with("HTTP 200{  \"security\": {    ")) << out;
    // The unflattened reply is printed on failure, as it is easier to read.
    EXPECT_NE(flat.find(c.seen), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace ombr
