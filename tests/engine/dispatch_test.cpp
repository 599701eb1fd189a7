// Dispatch: access rights, order of resolution (built-in, OpenAPI, MCP) with
// fakes of the connectors, the search aliases and the composed e-mail.
#include "engine/dispatch.h"

#include <gtest/gtest.h>

#include "engine/assembly.h"
#include "engine/fixture.h"
#include "support/tool_definition.h"
#include "tools/email.h"

namespace ombr {
namespace {

// A stand-in connection: the fakes never look inside it.
std::shared_ptr<McpClient> fake_client() {
  static int dummy;
  return std::shared_ptr<McpClient>(std::shared_ptr<void>(), reinterpret_cast<McpClient*>(&dummy));
}

class FakeOpenApi : public OpenApiCaller {
 public:
  std::string call_operation(const RegisteredOpenApiSpec& spec, const OpenApiOperation& op,
                             const json::Value&, App&) override {
    return "openapi:" + spec.id + ":" + op.name;
  }
};

class FakeMcp : public McpToolHost {
 public:
  std::map<std::string, std::vector<std::string>> tools_by_server;
  std::mutex* held = nullptr;
  bool lock_was_held = false;

  std::vector<McpToolInfo> tools(const std::string& server_id, McpClient&) override {
    std::vector<McpToolInfo> out;
    for (const auto& n : tools_by_server[server_id]) out.push_back({n, test::tool_definition(n)});
    return out;
  }
  std::string call_tool(const std::string& server_id, McpClient&, const std::string& name,
                        const json::Value&, App&) override {
    lock_was_held = held && !held->try_lock();
    if (held && !lock_was_held) held->unlock();
    return "mcp:" + server_id + ":" + name;
  }
};

struct DispatchEnv {
  test::EngineEnv env;
  FakeOpenApi openapi;
  FakeMcp mcp;
  ExternalTools ext{&openapi, &mcp};
  std::vector<RegisteredOpenApiSpec> specs;
  std::vector<std::string> dirs;
  std::set<std::string, std::less<>> offered;

  DispatchEnv() {
    RegisteredOpenApiSpec a, b;
    a.id = "first";
    a.operations = {OpenApiOperation{.name = "get_current_datetime"},
                    OpenApiOperation{.name = "shared_op"}};
    b.id = "second";
    b.operations = {OpenApiOperation{.name = "shared_op"}, OpenApiOperation{.name = "only_second"}};
    specs = {a, b};
    env.state.mcp_clients["srv"] = fake_client();
    mcp.tools_by_server["srv"] = {"get_current_datetime", "shared_op", "srv_tool"};
    mcp.held = &env.state.mcp_clients_mutex;
  }

  std::string call(std::string_view name, const json::Value& args = json::Value::object()) {
    DispatchContext ctx;
    ctx.openapi_specs = &specs;
    ctx.allowed_dirs = &dirs;
    ctx.mcp = {&env.state.mcp_clients_mutex, &env.state.mcp_clients};
    ctx.app = &env.app;
    ctx.external = &ext;
    ctx.offered = &offered;
    return execute_tool_call(name, args, ctx);
  }
};

TEST(Dispatch, ResolutionOrderAmongOfferedTools) {
  DispatchEnv d;
  d.offered = {"get_current_datetime", "shared_op", "only_second", "srv_tool", "nowhere", ""};
  struct Case {
    std::string name;
    std::string answer_prefix;
  } cases[] = {
      {"get_current_datetime", "Current date and time:"},  // built-in shadows both
      {"shared_op", "openapi:first:shared_op"},            // first service wins, and beats MCP
      {"only_second", "openapi:second:only_second"},
      {"srv_tool", "mcp:srv:srv_tool"},
      {"nowhere", "Unknown tool: nowhere"},
      {"", "Unknown tool: "},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(d.call(c.name).starts_with(c.answer_prefix)) << c.name << ": " << d.call(c.name);
  EXPECT_TRUE(d.mcp.lock_was_held);
}

TEST(Dispatch, ToolsNotOfferedInTheRunAreNotServed) {
  DispatchEnv d;
  d.offered = {"shared_op"};
  for (std::string name : {"get_current_datetime", "Get_Current_Datetime", "srv_tool",
                           "only_second", "google_search", "google:search"})
    EXPECT_EQ(d.call(name), "Unknown tool: " + name);
  EXPECT_EQ(d.call("shared_op"), "openapi:first:shared_op");
}

TEST(Dispatch, AliasesTakeTheFirstQuery) {
  struct Case {
    const char* args;
    std::string query;
  } cases[] = {
      {R"({"queries":["W","X"],"query":"O"})", "W"},
      {R"({"queries":[],"query":"O"})", "O"},
      {R"({"queries":[3,"W"],"query":"O"})", "O"},
      {R"({"query":"O"})", "O"},
      {R"({"query":7})", ""},
      {R"("just text")", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(alias_search_query(json::parse(c.args).value()), c.query) << c.args;
}

TEST(Dispatch, AliasesRunTheWebSearchWithOnlyTheQuery) {
  DispatchEnv d;
  test::LoopbackServer search(
      [](const test::ReceivedRequest&) { return test::ScriptedReply::json(200, "{}"); });
  d.env.app.limits.endpoints["search_api"] = search.base_url();
  d.env.app.limits.endpoints["search_html"] = search.base_url();
  d.offered = {"web_search"};
  d.call("google_search", json::parse(R"({"queries":["alpha beta"],"query":"other"})").value());
  d.call("google:search", json::parse(R"({"query":"gamma"})").value());
  std::vector<std::string> targets;
  for (const auto& r : search.requests()) targets.push_back(r.target);
  ASSERT_FALSE(targets.empty());
  EXPECT_NE(targets.front().find("q=alpha"), std::string::npos) << targets.front();
  EXPECT_NE(targets.back().find("q=gamma"), std::string::npos) << targets.back();
  for (const auto& t : targets) EXPECT_EQ(t.find("other"), std::string::npos) << t;
}

TEST(Dispatch, ComposedEmailWaitsInThePendingSlot) {
  DispatchEnv d;
  d.offered = {"compose_email"};
  EXPECT_EQ(d.call("compose_email", json::parse(R"({"subject":"x"})").value()), kEmailToRequired);
  EXPECT_FALSE(d.env.state.pending_email.copy());

  EXPECT_EQ(d.call("compose_email", json::parse(R"({"to":"a@b.c"})").value()), kEmailComposedText);
  auto first = d.env.state.pending_email.copy();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first,
            base64url_unpadded(build_email_message(json::parse(R"({"to":"a@b.c"})").value())));

  EXPECT_EQ(d.call("compose_email", json::parse(R"({"to":"z@b.c"})").value()), kEmailComposedText);
  EXPECT_NE(d.env.state.pending_email.copy(), first);  // replaced
  d.call("compose_email", json::Value::object());
  EXPECT_TRUE(d.env.state.pending_email.copy());  // a refusal keeps the slot
}

TEST(ToolLists, McpAndOpenApiCollectionFilters) {
  DispatchEnv d;
  d.env.state.mcp_clients["other"] = fake_client();
  d.mcp.tools_by_server["other"] = {"other_a", "other_b"};
  auto names = [](const std::vector<ToolSchema>& tools) { return collect_schema_names(tools); };
  using V = std::vector<std::string>;
  auto& clients = d.env.state.mcp_clients;
  EXPECT_EQ(names(collect_mcp_tool_schemas(&d.mcp, clients, {}, {})),
            (V{"other_a", "other_b", "get_current_datetime", "shared_op", "srv_tool"}));
  EXPECT_EQ(names(collect_mcp_tool_schemas(&d.mcp, clients, {"srv"}, {"shared_op", "a"})),
            (V{"get_current_datetime", "srv_tool"}));
  EXPECT_EQ(names(collect_mcp_tool_schemas(&d.mcp, clients, {"not-connected"}, {})), V{});
  EXPECT_EQ(names(collect_mcp_tool_schemas(nullptr, clients, {}, {})), V{});

  // An operation whose stored definition is not a tool is left out.
  d.specs[0].operations[0].tool = test::tool_definition("get_current_datetime");
  d.specs[0].operations[1].tool = json::parse(R"({"type":"function"})").value();
  d.specs[1].operations[1].tool = test::tool_definition("only_second");
  EXPECT_EQ(names(collect_openapi_tool_schemas(d.specs)),
            (V{"get_current_datetime", "only_second"}));
}

TEST(ToolLists, JobRules) {
  using V = std::vector<std::string>;
  std::vector<json::Value> table = {test::tool_definition("list_files"), json::Value("broken"),
                                    test::tool_definition("read_file"),
                                    test::tool_definition("web_search")};
  auto names = [](const std::vector<ToolSchema>& tools) { return collect_schema_names(tools); };
  EXPECT_EQ(
      names(collect_job_tool_schemas(table, {"web_search", "list_files", "nope"}, {"read_file"})),
      (V{"list_files", "web_search"}));
  EXPECT_EQ(names(collect_job_tool_schemas(table, {}, {"read_file"})), V{"read_file"});
  EXPECT_EQ(names(collect_job_tool_schemas(table, {}, {})), V{});

  std::vector<McpToolInfo> mcp = {{"s_a", test::tool_definition("s_a")},
                                  {"s_b", test::tool_definition("s_b")}};
  EXPECT_EQ(names(collect_job_mcp_tool_schemas(mcp, {"s_a"}, {})), V{"s_b"});
  EXPECT_EQ(names(collect_job_mcp_tool_schemas(mcp, {}, {"s_a", "other"})), V{"s_a"});
  std::vector<OpenApiOperation> ops = {
      OpenApiOperation{.name = "o1", .tool = test::tool_definition("o1")},
      OpenApiOperation{.name = "o2", .tool = test::tool_definition("o2")}};
  EXPECT_EQ(names(collect_job_operation_tool_schemas(ops, {})), (V{"o1", "o2"}));
  EXPECT_EQ(names(collect_job_operation_tool_schemas(ops, {"o2"})), V{"o2"});
}

}  // namespace
}  // namespace ombr
