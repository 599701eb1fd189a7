// Dispatch: access rights, each name served by the source that offered it (with
// fakes of the connectors), the settling of offered names in dispatch order, the
// search aliases and the composed e-mail.
#include "engine/dispatch.h"

#include <gtest/gtest.h>

#include <future>

#include "engine/assembly.h"
#include "engine/fixture.h"
#include "mcp/client.h"
#include "records/forms.h"
#include "support/tool_definition.h"
#include "tools/email.h"
#include "util/base64.h"

namespace ombr {
namespace {

// A connection with no transport: the fakes never look inside it.
std::shared_ptr<McpClient> fake_client() {
  return std::make_shared<McpClient>();
}

// Answers with the id of the service and the name of the operation it was handed, so a test can
// read from the answer where dispatch sent the call.
class FakeOpenApi : public OpenApiCaller {
 public:
  std::string call_operation(const RegisteredOpenApiSpec& spec, const OpenApiOperation& op,
                             const json::Value&, App&) override {
    return "openapi:" + spec.id + ":" + op.name;
  }
};

// Serves tool lists from a table and answers calls with server and tool name. It also records
// whether the lock in held was taken while call_tool ran.
class FakeMcp : public McpToolHost {
 public:
  // Looked up with operator[], so a server without an entry simply has no tools.
  std::map<std::string, std::vector<std::string>> tools_by_server;
  // The lock to probe; with null, lock_was_held stays false. Each call overwrites that flag.
  Locked<McpClientMap>* held = nullptr;
  bool lock_was_held = false;

  std::vector<McpToolInfo> tools(const std::string& server_id, McpClient&) override {
    std::vector<McpToolInfo> out;
    for (const auto& n : tools_by_server[server_id]) out.push_back({n, test::tool_schema(n)});
    return out;
  }
  std::string call_tool(const std::string& server_id, McpClient&, const std::string& name,
                        const json::Value&, App&) override {
    // Asked from another thread: this one may not try a lock it may hold.
    lock_was_held = held && std::async(std::launch::async, [this] {
                              // If try_with gets the lock, nobody held it, hence the negation.
                              // get() waits for the probe, so the answer is taken while the
                              // calling thread is still inside call_tool.
                              return !held->try_with([](McpClientMap&) {});
                            }).get();
    return "mcp:" + server_id + ":" + name;
  }
};

// Holds everything one dispatch needs. The app and the fakes refer to each other's members by
// plain pointer, so an instance has to stay where it was built: a copy would still point into the
// first one.
struct DispatchEnv {
  test::EngineEnv env;
  FakeOpenApi openapi;
  FakeMcp mcp;
  ExternalTools ext{&openapi, &mcp};
  std::vector<RegisteredOpenApiSpec> specs;
  std::vector<std::string> dirs;
  // Maps an offered name to its source. It starts empty, and then no call is served.
  ToolAccess access;

  // Names overlap between the sources: get_current_datetime is a built-in, operation 0 of spec 0
  // and a tool of "srv"; shared_op is operation 1 of spec 0, operation 0 of spec 1 and again a
  // tool of "srv". The tests below use these positions as numbers, so reordering the operations
  // changes what they check.
  DispatchEnv() {
    RegisteredOpenApiSpec a, b;
    a.id = "first";
    auto op = [](const std::string& name) {
      return OpenApiOperation{.name = name, .tool = test::tool_schema(name)};
    };
    a.operations = {op("get_current_datetime"), op("shared_op")};
    b.id = "second";
    b.operations = {op("shared_op"), op("only_second")};
    specs = {a, b};
    env.state.mcp_clients.with([](McpClientMap& m) { m["srv"] = fake_client(); });
    mcp.tools_by_server["srv"] = {"get_current_datetime", "shared_op", "srv_tool"};
    mcp.held = &env.state.mcp_clients;
    env.app.external = ext;
  }

  // Builds a new context for every call but points it at the members, so a test may change access,
  // specs or clients between two calls and the next call sees it.
  std::string call(std::string_view name, const json::Value& args = json::Value::object()) {
    DispatchContext ctx;
    ctx.openapi_specs = &specs;
    ctx.allowed_dirs = &dirs;
    ctx.mcp = &env.state.mcp_clients;
    ctx.app = &env.app;
    ctx.access = &access;
    return execute_tool_call(name, args, ctx);
  }
};

// A name runs only in the source that offered it: a built-in only when the
// built-in was offered, an operation or an MCP tool likewise, never another
// source that happens to know the name.
TEST(Dispatch, ACallRunsInTheSourceThatOfferedItsName) {
  // An OpenAPI source is a pair of positions, spec then operation, and the operation found there
  // must also bear the called name. (0, 0) for shared_op lands on get_current_datetime and is
  // refused; (7, 0) lies past the two specs and is refused too, as is a server that is not
  // connected.
  DispatchEnv d;
  struct Case {
    std::string name;
    ToolSource source;
    // Only the start is compared, because the date-and-time answer goes on with the clock's
    // reading.
    std::string answer_prefix;
  } cases[] = {
      {"get_current_datetime", ToolSource::builtin(), "Current date and time:"},
      {"get_current_datetime", ToolSource::openapi(0, 0), "openapi:first:get_current_datetime"},
      {"get_current_datetime", ToolSource::mcp("srv"), "mcp:srv:get_current_datetime"},
      {"shared_op", ToolSource::openapi(1, 0), "openapi:second:shared_op"},
      {"shared_op", ToolSource::mcp("srv"), "mcp:srv:shared_op"},
      {"srv_tool", ToolSource::mcp("srv"), "mcp:srv:srv_tool"},
      // Sources that no longer hold the tool: nothing else takes the call.
      {"nowhere", ToolSource::builtin(), "Unknown tool: nowhere"},
      {"shared_op", ToolSource::openapi(0, 0), "Unknown tool: shared_op"},
      {"shared_op", ToolSource::openapi(7, 0), "Unknown tool: shared_op"},
      {"srv_tool", ToolSource::mcp("gone"), "Unknown tool: srv_tool"},
  };
  for (const auto& c : cases) {
    d.access = {{c.name, c.source}};
    std::string answer = d.call(c.name);
    EXPECT_TRUE(answer.starts_with(c.answer_prefix)) << c.name << ": " << answer;
  }
  d.access = {{"srv_tool", ToolSource::mcp("srv")}};
  d.call("srv_tool");
  // Dispatch keeps the client map locked while the MCP tool runs, so a tool host must not take
  // that lock again from within call_tool.
  EXPECT_TRUE(d.mcp.lock_was_held);
}

TEST(Dispatch, ToolsNotOfferedInTheRunAreNotServed) {
  DispatchEnv d;
  d.access = {{"shared_op", ToolSource::openapi(0, 1)}};
  // Every one of these would be known to some source or alias, or is a variant in spelling or
  // empty, but only shared_op was offered. The refusal repeats the name exactly as it was called.
  for (std::string name : {"get_current_datetime", "Get_Current_Datetime", "srv_tool",
                           "only_second", "google_search", "google:search", ""})
    EXPECT_EQ(d.call(name), "Unknown tool: " + name);
  EXPECT_EQ(d.call("shared_op"), "openapi:first:shared_op");
  d.access = {};
  EXPECT_EQ(d.call("shared_op"), "Unknown tool: shared_op");

  // The aliases stand for the built-in web search only, and give way to a
  // tool offered under their own name.
  d.access = {{"web_search", ToolSource::openapi(1, 1)}};
  // web_search is offered here, but by an OpenAPI service, so the alias has nothing to stand for.
  EXPECT_EQ(d.call("google_search"), "Unknown tool: google_search");
  d.access = {{"web_search", ToolSource::builtin()}, {"google_search", ToolSource::openapi(1, 1)}};
  // The entry under the alias's own name wins even though its operation is called only_second. The
  // call is refused and does not fall back to the built-in search that is offered beside it.
  EXPECT_EQ(d.call("google_search"), "Unknown tool: google_search");  // name differs from the op
  d.specs[1].operations[1].name = "google_search";
  EXPECT_EQ(d.call("google_search"), "openapi:second:google_search");
}

// Only the first element of queries counts, and only if it is text: [3,"W"] does not move on to
// "W" but falls back to query, giving "O". Without a usable text in either place, or with
// arguments that are no object, the result is empty.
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
  // Answers every request with an empty object and records it. Both search endpoints are pointed
  // here, so whichever of them a search uses, its request is seen.
  test::LoopbackServer search(
      [](const test::ReceivedRequest&) { return test::ScriptedReply::json(200, "{}"); });
  d.env.app.limits.endpoints["search_api"] = search.base_url();
  d.env.app.limits.endpoints["search_html"] = search.base_url();
  d.access = {{"web_search", ToolSource::builtin()}};
  d.call("google_search", json::parse(R"({"queries":["alpha beta"],"query":"other"})").value());
  d.call("google:search", json::parse(R"({"query":"gamma"})").value());
  std::vector<std::string> targets;
  for (const auto& r : search.requests()) targets.push_back(r.target);
  ASSERT_FALSE(targets.empty());
  // The requests are kept in order of arrival, so the front belongs to the first call and the back
  // to the second, however many requests one search makes. Only the first word is compared, which
  // leaves open how the space is encoded.
  EXPECT_NE(targets.front().find("q=alpha"), std::string::npos) << targets.front();
  EXPECT_NE(targets.back().find("q=gamma"), std::string::npos) << targets.back();
  // The first call also carried "other" as its query. It must not reach the server, because
  // queries takes precedence.
  for (const auto& t : targets) EXPECT_EQ(t.find("other"), std::string::npos) << t;
}

TEST(Dispatch, ComposedEmailWaitsInThePendingSlot) {
  DispatchEnv d;
  d.access = {{"compose_email", ToolSource::builtin()}};
  // A refusal is returned as the tool's answer and leaves the slot empty.
  EXPECT_EQ(d.call("compose_email", json::parse(R"({"subject":"x"})").value()), kEmailToRequired);
  EXPECT_FALSE(d.env.state.pending_email.copy());

  EXPECT_EQ(d.call("compose_email", json::parse(R"({"to":"a@b.c"})").value()), kEmailComposedText);
  auto first = d.env.state.pending_email.copy();
  ASSERT_TRUE(first);
  // The slot holds the encoded message, while the caller is given only a fixed text.
  EXPECT_EQ(*first, base64url_unpadded(
                        build_email_message(json::parse(R"({"to":"a@b.c"})").value()).value()));

  EXPECT_EQ(d.call("compose_email", json::parse(R"({"to":"z@b.c"})").value()), kEmailComposedText);
  EXPECT_NE(d.env.state.pending_email.copy(), first);  // replaced
  d.call("compose_email", json::Value::object());
  EXPECT_TRUE(d.env.state.pending_email.copy());  // a refusal keeps the slot
}

// Keeps order and duplicates, which the list tests below rely on.
std::vector<std::string> names(const std::vector<SourcedTool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.schema.function.name);
  return out;
}

// The third argument limits the servers and the fourth drops tools by name; an empty list means no
// limit. Servers come in order of their ids, so "other" precedes "srv" although it was added
// later.
TEST(ToolLists, McpAndOpenApiCollectionFilters) {
  DispatchEnv d;
  d.env.state.mcp_clients.with([](McpClientMap& m) { m["other"] = fake_client(); });
  d.mcp.tools_by_server["other"] = {"other_a", "other_b"};
  using V = std::vector<std::string>;
  auto& clients = d.env.state.mcp_clients;
  auto all = collect_mcp_tool_schemas(&d.mcp, clients, {}, {});
  EXPECT_EQ(names(all), (V{"other_a", "other_b", "get_current_datetime", "shared_op", "srv_tool"}));
  EXPECT_EQ(all[1].source.server_id, "other");
  EXPECT_EQ(all[2].source.server_id, "srv");
  // Names are matched whole: "a" does not remove get_current_datetime.
  EXPECT_EQ(names(collect_mcp_tool_schemas(&d.mcp, clients, {"srv"}, {"shared_op", "a"})),
            (V{"get_current_datetime", "srv_tool"}));
  // A filter that matches no connected server yields nothing, not the unfiltered list.
  EXPECT_EQ(names(collect_mcp_tool_schemas(&d.mcp, clients, {"not-connected"}, {})), V{});
  EXPECT_EQ(names(collect_mcp_tool_schemas(nullptr, clients, {}, {})), V{});

  auto ops = collect_openapi_tool_schemas(d.specs);
  // Duplicates survive collection; settling them is left to ToolOffer.
  EXPECT_EQ(names(ops), (V{"get_current_datetime", "shared_op", "shared_op", "only_second"}));
  // The source records positions in the spec list, and dispatch looks the operation up by them, so
  // the list must keep its order between collecting and calling.
  EXPECT_EQ(ops[3].source.spec, 1u);
  EXPECT_EQ(ops[3].source.operation, 1u);
}

// The lists mean different things per source. For built-ins a non-empty first list decides alone,
// the second is used when the first is empty, and two empty lists give nothing. For MCP tools the
// first list excludes and the second, if not empty, restricts. For operations an empty list means
// the whole service.
TEST(ToolLists, JobRules) {
  using V = std::vector<std::string>;
  std::vector<json::Value> table = {test::tool_definition("list_files"), json::Value("broken"),
                                    test::tool_definition("read_file"),
                                    test::tool_definition("web_search")};
  // The result follows the table's order, not the order of the request; the unknown "nope" and the
  // broken table entry are passed over.
  EXPECT_EQ(collect_schema_names(collect_job_tool_schemas(
                table, {"web_search", "list_files", "nope"}, {"read_file"})),
            (V{"list_files", "web_search"}));
  EXPECT_EQ(collect_schema_names(collect_job_tool_schemas(table, {}, {"read_file"})),
            V{"read_file"});
  EXPECT_EQ(collect_schema_names(collect_job_tool_schemas(table, {}, {})), V{});

  std::vector<McpToolInfo> mcp = {{"s_a", test::tool_schema("s_a")},
                                  {"s_b", test::tool_schema("s_b")}};
  EXPECT_EQ(names(collect_job_mcp_tool_schemas("s", mcp, {"s_a"}, {})), V{"s_b"});
  EXPECT_EQ(names(collect_job_mcp_tool_schemas("s", mcp, {}, {"s_a", "other"})), V{"s_a"});
  std::vector<RegisteredOpenApiSpec> specs(2);
  specs[1].operations = {OpenApiOperation{.name = "o1", .tool = test::tool_schema("o1")},
                         OpenApiOperation{.name = "o2", .tool = test::tool_schema("o2")}};
  EXPECT_EQ(names(collect_job_operation_tool_schemas(specs, 1, {})), (V{"o1", "o2"}));
  auto named = collect_job_operation_tool_schemas(specs, 1, {"o2"});
  EXPECT_EQ(names(named), V{"o2"});
  // The position is the one in the service's full list, so o2 keeps 1 although it is the only tool
  // returned.
  EXPECT_EQ(named[0].source.operation, 1u);
}

// Names are settled in dispatch order: the first tool of a name is offered and
// keeps the name; every later one is left out and recorded with both sources.
TEST(ToolLists, TheFirstToolOfANameIsOfferedTheOthersAreLeftOut) {
  auto tool = [](std::string name, ToolSource source, std::string origin) {
    return SourcedTool{ToolSchema{"function", ToolFunction{name, "", json::Value::object()}},
                       std::move(source), std::move(origin)};
  };
  ToolOffer offer;
  // claim() records the names and their sources and returns the schemas that won, but does not put
  // them in offer.tools. It has to run before add() for the built-ins to take precedence.
  std::vector<ToolSchema> builtins =
      offer.claim(builtin_tools({ToolSchema{"function", ToolFunction{"delete_file", "", {}}},
                                 ToolSchema{"function", ToolFunction{"read_file", "", {}}}}));
  EXPECT_EQ(collect_schema_names(builtins), (std::vector<std::string>{"delete_file", "read_file"}));
  EXPECT_TRUE(offer.tools.empty());  // claimed, not shown: pre-selection shows them
  // delete_file loses to the claimed built-in. The second pets_get loses to the first, although
  // both come from the same service.
  offer.add({tool("delete_file", ToolSource::openapi(0, 0), R"(OpenAPI service "Delete")"),
             tool("pets_get", ToolSource::openapi(1, 0), R"(OpenAPI service "Pets")"),
             tool("pets_get", ToolSource::openapi(1, 1), R"(OpenAPI service "Pets")")});
  offer.add({tool("pets_get", ToolSource::mcp("m"), R"(MCP server "Pets")"),
             tool("files_echo", ToolSource::mcp("m"), R"(MCP server "Files")")});

  EXPECT_EQ(collect_schema_names(offer.tools),
            (std::vector<std::string>{"pets_get", "files_echo"}));
  std::vector<std::string> access;
  // Written as kind:spec:operation:server, in order of name. "pets_get=1:1:0:" is an OpenAPI
  // source, spec 1, operation 0, so the later tools of that name did not overwrite the entry.
  for (const auto& [name, source] : offer.access)
    access.push_back(name + "=" + std::to_string(int(source.kind)) + ":" +
                     std::to_string(source.spec) + ":" + std::to_string(source.operation) + ":" +
                     source.server_id);
  EXPECT_EQ(access, (std::vector<std::string>{"delete_file=0:0:0:", "files_echo=2:0:0:m",
                                              "pets_get=1:1:0:", "read_file=0:0:0:"}));
  // Left-out tools are listed in the order they were turned away, across both add() calls. Each
  // entry gives its own origin and, as kept, the origin of the tool that holds the name.
  EXPECT_EQ(
      rec::to_compact(StepStartPayload{0, {}, offer.left_out}),
      R"({"step":0,"schema_names":[],"left_out":[)"
      R"({"name":"delete_file","source":"OpenAPI service \"Delete\"","kept":"built-in tool"},)"
      R"({"name":"pets_get","source":"OpenAPI service \"Pets\"","kept":"OpenAPI service \"Pets\""},)"
      R"({"name":"pets_get","source":"MCP server \"Pets\"","kept":"OpenAPI service \"Pets\""}]})");
}

}  // namespace
}  // namespace ombr
