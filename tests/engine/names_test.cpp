// Which source serves a tool name in a chat turn, with the real connectors: a
// recording loopback service for OpenAPI operations, the scripted MCP server
// over stdio and the scripted model server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "engine/dispatch.h"
#include "mcp/calls.h"
#include "openapi/fixture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace ombr {
namespace {

using test::content_line;
using test::json_quote;
using test::tool_calls_line;

// Offered as delete_file when the service is titled "Delete".
const char* kDeleteDoc = R"({"paths":{"/files":{"delete":{"operationId":"file",
  "requestBody":{"content":{"application/json":{"schema":{"properties":{"path":{}}}}}}}}}})";
// Offered as files_echo when titled "Files": the name of the scripted MCP
// server's echo tool when that server is called "Files".
const char* kEchoDoc = R"({"paths":{"/echo":{"post":{"operationId":"echo",
  "requestBody":{"content":{"application/json":{"schema":{"properties":{"message":{}}}}}}}}}})";

std::string fixture(const std::string& path) {
  const char* src = std::getenv("OMBR_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/" + path;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The app's own MCP host, doing something once while a turn lists its MCP
// tools: after the turn has taken its copy of the registered services, before
// any of its calls runs.
class ListingHook final : public McpToolHost {
 public:
  ListingHook(App& app, std::function<void()> once)
      : m_app(app), m_once(std::move(once)), m_saved(app.external) {
    app.external.mcp = this;
  }
  ~ListingHook() override { m_app.external = m_saved; }

  std::vector<McpToolInfo> tools(const std::string& id, McpClient& client) override {
    if (auto once = std::exchange(m_once, nullptr)) once();
    return m_saved.mcp->tools(id, client);
  }
  std::string call_tool(const std::string& id, McpClient& client, const std::string& name,
                        const json::Value& args, App& app) override {
    return m_saved.mcp->call_tool(id, client, name, args, app);
  }

 private:
  App& m_app;
  std::function<void()> m_once;
  ExternalTools m_saved;
};

struct Env {
  test::LoopbackServer service{
      [](const test::ReceivedRequest&) { return test::ScriptedReply::json(200, R"({"ok":1})"); }};
  test::OpenApiEnv api;
  test::TempDir files;

  std::string spec_entry(const std::string& title, const char* doc) {
    return R"({"id":)" + json_quote("svc-" + title) + R"(,"title":)" + json_quote(title) +
           R"(,"base_url":)" + json_quote(service.base_url()) + R"(,"spec_json":)" +
           json_quote(doc) + R"(,"auth":{"type":"none"}})";
  }
  void push_specs(const std::string& entries) {
    auto r = api.invoke("set_openapi_specs", R"({"specs":[)" + entries + "]}");
    ASSERT_TRUE(r) << r.error();
  }
  // The scripted MCP server, called "Files", logging what it receives.
  void add_files_server() {
    auto r =
        api.invoke("add_mcp_server",
                   R"({"args":{"name":"Files","command":"/usr/bin/python3","args":[)" +
                       json_quote(fixture("mcp/fixtures/scripted_server.py")) + R"(,"plain",)" +
                       json_quote(mcp_log()) + R"(],"env":{},"auth":{"type":"none"}}})");
    ASSERT_TRUE(r) << r.error();
  }
  std::string mcp_log() { return files / "mcp.log"; }

  // One turn in which the model calls `tool` with `args_json`; gives the tool's
  // result. `page_tools` are the built-in tools the page switched on.
  std::string turn(const std::vector<std::string>& page_tools, const std::string& tool,
                   const std::string& args_json) {
    api.sink.clear();
    api.model.push_stream({tool_calls_line({{tool, args_json}})});
    api.model.push_stream({content_line("done")});
    std::string schemas;
    for (const auto& n : page_tools)
      schemas += std::string(schemas.empty() ? "" : ",") +
                 R"({"type":"function","function":{"name":)" + json_quote(n) +
                 R"(,"description":"d","parameters":{}}})";
    size_t before = api.state().conversation.copy().size();
    auto r =
        api.invoke("send_message", R"({"args":{"model":"m1","message":"go","system_prompt":"s",)"
                                   R"("tools":[)" +
                                       schemas + "]}}");
    EXPECT_TRUE(r) << r.error();
    auto conv = api.state().conversation.copy();
    for (size_t i = before; i < conv.size(); ++i)
      if (conv[i].role == "tool" && conv[i].content) return *conv[i].content;
    return "<no tool result>";
  }
  // The payload of the turn's first debug-step-start.
  std::string step_start() {
    for (const auto& e : api.sink.events())
      if (e.name == "debug-step-start") return e.payload;
    return "<none>";
  }
};

// A service whose operation is offered under a built-in's name reaches only
// that service: the switched-off built-in never runs. With the built-in
// switched on, the built-in keeps the name and the operation is left out.
TEST(ToolNames, AnOperationNamedLikeABuiltinNeverRunsTheBuiltin) {
  Env env;
  env.push_specs(env.spec_entry("Delete", kDeleteDoc));
  std::string kept = env.files / "kept.txt";
  std::ofstream(kept) << "keep me";

  EXPECT_EQ(env.turn({}, "delete_file", R"({"path":)" + json_quote(kept) + "}"),
            "HTTP 200\n{\n  \"ok\": 1\n}");
  EXPECT_TRUE(std::filesystem::exists(kept));
  ASSERT_EQ(env.service.request_count(), 1u);
  auto request = env.service.requests().back();
  EXPECT_EQ(request.method + " " + request.target, "DELETE /files");
  EXPECT_EQ(request.body, R"({"path":)" + json_quote(kept) + "}");
  EXPECT_EQ(env.step_start(), R"({"step":0,"schema_names":["delete_file"]})");

  std::string doomed = env.files / "doomed.txt";
  std::ofstream(doomed) << "x";
  std::string result =
      env.turn({"delete_file"}, "delete_file", R"({"path":)" + json_quote(doomed) + "}");
  EXPECT_FALSE(std::filesystem::exists(doomed)) << result;
  EXPECT_EQ(env.service.request_count(), 1u);
  EXPECT_EQ(env.step_start(),
            R"({"step":0,"schema_names":["delete_file"],"left_out":[{"name":"delete_file",)"
            R"("source":"OpenAPI service \"Delete\"","kept":"built-in tool"}]})");
}

// Of an operation and an MCP tool of one name, the operation comes first in
// dispatch order: it alone is offered and called, and the trace says the MCP
// tool was left out.
TEST(ToolNames, OfAnOperationAndAnMcpToolOfOneNameOnlyTheOperationIsOffered) {
  Env env;
  env.add_files_server();
  env.push_specs(env.spec_entry("Files", kEchoDoc));
  EXPECT_EQ(env.turn({}, "files_echo", R"({"message":"hello"})"), "HTTP 200\n{\n  \"ok\": 1\n}");
  EXPECT_EQ(env.service.request_count(), 1u);
  std::string start = env.step_start();
  EXPECT_NE(start.find(R"({"name":"files_echo","source":"MCP server \"Files\"",)"
                       R"("kept":"OpenAPI service \"Files\""})"),
            std::string::npos)
      << start;
  EXPECT_EQ(read_all(env.mcp_log()).find("tools/call"), std::string::npos);
}

// A turn lists its operations and serves their calls from one copy of the
// registered services, and serves every name in the source that offered it: a
// push between the listing and the calls changes nothing for the turn.
TEST(ToolNames, APushWhileATurnRunsDoesNotReachIt) {
  {  // A service titled like the MCP server, pushed after the listing, does not
     // receive the calls meant for that server's tool.
    Env env;
    env.add_files_server();
    ListingHook hook(env.api.core->app(),
                     [&] { env.push_specs(env.spec_entry("Files", kEchoDoc)); });
    EXPECT_EQ(env.turn({}, "files_echo", R"({"message":"for the server"})"),
              "Echo: for the server\ndone");
    EXPECT_EQ(env.service.request_count(), 0u);
    EXPECT_NE(read_all(env.mcp_log()).find("for the server"), std::string::npos);
    EXPECT_EQ(env.api.state().openapi_specs.copy().size(), 1u);  // the push did happen
  }
  {  // An operation the turn listed is still called after a push removed it.
    Env env;
    env.add_files_server();
    env.push_specs(env.spec_entry("Delete", kDeleteDoc));
    ListingHook hook(env.api.core->app(), [&] { env.push_specs(""); });
    EXPECT_EQ(env.turn({}, "delete_file", R"({"path":"x"})"), "HTTP 200\n{\n  \"ok\": 1\n}");
    EXPECT_EQ(env.service.request_count(), 1u);
    EXPECT_TRUE(env.api.state().openapi_specs.copy().empty());
  }
}

}  // namespace
}  // namespace ombr
