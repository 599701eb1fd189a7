// The MCP server commands and chat turns through the real dispatcher, against
// real servers: the "everything" server over stdio and streamable HTTP, the
// filesystem server, a stateless SDK server with a bearer check, and the
// scripted stdio server. No server process outlives its connection.
#include <gtest/gtest.h>

#include <thread>

#include "core/helpers.h"
#include "engine/assembly.h"
#include "engine/fixture.h"
#include "mcp/client.h"
#include "mcp/peers.h"
#include "records/forms.h"
#include "support/fake_clock.h"

namespace ombr {
namespace {

using namespace std::chrono_literals;

std::string quote(const std::string& s) {
  return test::json_quote(s);
}

std::string stdio_server(const std::string& id, const std::string& name,
                         const std::vector<std::string>& args, const std::string& env = "{}") {
  std::string a = "[";
  for (size_t i = 0; i < args.size(); ++i) a += (i ? "," : "") + quote(args[i]);
  a += "]";
  return R"({"id":)" + quote(id) + R"(,"name":)" + quote(name) + R"(,"command":)" +
         quote(test::node_bin()) + R"(,"args":)" + a + R"(,"env":)" + env +
         R"(,"auth":{"type":"none"}})";
}

std::string everything(const std::string& id = "ev", const std::string& env = "{}") {
  return stdio_server(id, "Everything", {test::everything_js(), "stdio"}, env);
}

std::string scripted(const std::string& id, const std::string& mode) {
  return R"({"id":)" + quote(id) + R"(,"name":"Scripted","command":"/usr/bin/python3","args":[)" +
         quote(test::fixture("scripted_server.py")) + "," + quote(mode) +
         R"(],"env":{},"auth":{"type":"none"}})";
}

std::string http_server(const std::string& id, const std::string& url,
                        const std::string& auth = R"({"type":"none"})") {
  return R"({"id":)" + quote(id) + R"(,"name":"Remote MCP Server","command":)" + quote(url) +
         R"(,"args":[],"env":{},"auth":)" + auth + "}";
}

McpServerStatus status_of(const std::string& reply) {
  auto s = rec::from_text<McpServerStatus>(reply);
  EXPECT_TRUE(s) << reply;
  return s ? *s : McpServerStatus{};
}

std::vector<McpServerStatus> statuses_of(const std::string& reply) {
  auto s = rec::from_text<std::vector<McpServerStatus>>(reply);
  EXPECT_TRUE(s) << reply;
  return s ? *s : std::vector<McpServerStatus>{};
}

bool has_tool(const McpServerStatus& s, const std::string& name) {
  for (const auto& t : s.tools)
    if (t.name == name) return true;
  return false;
}

// The pid of a live stdio server (0 when none).
pid_t server_pid(AppState& state, const std::string& id) {
  return state.mcp_clients.with([&](McpClientMap& clients) -> pid_t {
    auto it = clients.find(id);
    if (it == clients.end() || !it->second->stdio()) return 0;
    return it->second->stdio()->child->pid();
  });
}

struct Env {
  test::TempDir dir;
  test::ScriptedModelServer model;
  test::RecordingSink sink;
  std::unique_ptr<test::TestCore> core;

  explicit Env(Limits limits = {}, Clock* clock = nullptr) {
    CoreOptions o;
    o.events = &sink;
    o.limits = std::move(limits);
    o.clock = clock;
    core = std::make_unique<test::TestCore>(dir.path(), std::move(o));
    core->state().ollama_host.set(model.host());
  }
  AppState& state() { return core->state(); }
  std::string ok(std::string_view name, const std::string& args) { return core->ok(name, args); }

  // One chat turn that calls `tool` with `args`, then answers "ok".
  std::string turn_calling(const std::string& tool, const std::string& args) {
    model.push_stream({test::tool_calls_line({{tool, args}})});
    model.push_stream({test::content_line("ok")});
    SendMessageArgs a;
    a.model = "m";
    a.message = "go";
    a.system_prompt = "sys";
    return ok("send_message", R"({"args":)" + rec::to_compact(a) + "}");
  }
  // The result texts of the turn's tool calls, from the agent-tool-result events.
  std::vector<std::string> tool_results() {
    std::vector<std::string> out;
    for (const auto& e : sink.events())
      if (e.name == "agent-tool-result")
        out.push_back(*json::parse(e.payload)->find_string("result"));
    return out;
  }
};

TEST(McpCommands, EverythingOverStdio) {
  Env env;
  EXPECT_EQ(env.ok("list_mcp_servers", "{}"), "[]");
  auto st = status_of(
      env.ok("add_mcp_server", R"({"args":)" + everything("ev", R"({"OMBR_MARK":"m1"})") + "}"));
  ASSERT_TRUE(st.connected) << st.error.value_or("");
  EXPECT_EQ(st.id, "ev");
  EXPECT_EQ(st.name, "Everything");
  EXPECT_EQ(st.tool_count, st.tools.size());
  EXPECT_TRUE(has_tool(st, "everything_echo"));
  EXPECT_TRUE(has_tool(st, "everything_get_tiny_image"));
  EXPECT_FALSE(st.error);

  // The model calls a text tool and a tool whose result mixes text and an image.
  EXPECT_EQ(env.turn_calling("everything_echo", R"({"message":"hello"})"), "null");
  EXPECT_EQ(env.turn_calling("everything_get_tiny_image", "{}"), "null");
  // The configured variable reached the server's environment.
  EXPECT_EQ(env.turn_calling("everything_get_env", "{}"), "null");
  auto results = env.tool_results();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], "Echo: hello");
  EXPECT_EQ(results[1], "Here's the image you requested:\nThe image above is the MCP logo.");
  EXPECT_NE(results[2].find("OMBR_MARK"), std::string::npos) << results[2];
  // The tools were offered in the turn with the server's label.
  auto body = env.model.chat_bodies().at(0);
  EXPECT_NE(body.find(R"("name":"everything_echo")"), std::string::npos);
  EXPECT_NE(body.find(R"("description":"[Everything] )"), std::string::npos);

  auto list = statuses_of(env.ok("list_mcp_servers", "{}"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].connected);
  EXPECT_EQ(list[0].tools.size(), st.tools.size());

  // Reconnect: a new process, the old one gone.
  pid_t first = server_pid(env.state(), "ev");
  ASSERT_GT(first, 0);
  st = status_of(env.ok("reconnect_mcp_server", R"({"id":"ev"})"));
  EXPECT_TRUE(st.connected);
  EXPECT_TRUE(test::gone(first));
  EXPECT_EQ(env.core->err("reconnect_mcp_server", R"({"id":"nope"})"), "Server not found");

  // Remove: nothing left.
  pid_t second = server_pid(env.state(), "ev");
  EXPECT_EQ(env.ok("remove_mcp_server", R"({"id":"ev"})"), "null");
  EXPECT_TRUE(test::gone(second));
  EXPECT_EQ(env.ok("list_mcp_servers", "{}"), "[]");
  EXPECT_EQ(env.ok("remove_mcp_server", R"({"id":"ev"})"), "null");
}

TEST(McpCommands, AddReplacesAndFailuresStayStored) {
  Env env;
  ASSERT_TRUE(
      status_of(env.ok("add_mcp_server", R"({"args":)" + scripted("a", "plain") + "}")).connected);
  ASSERT_TRUE(
      status_of(env.ok("add_mcp_server", R"({"args":)" + scripted("b", "plain") + "}")).connected);
  pid_t old_a = server_pid(env.state(), "a");

  // The same id again: the old one goes (process too), the new one is last.
  auto st = status_of(env.ok("add_mcp_server", R"({"args":)" + scripted("a", "banner") + "}"));
  EXPECT_FALSE(st.connected);
  EXPECT_TRUE(st.error && st.error->starts_with("Initialize failed: JSON error: ")) << *st.error;
  EXPECT_TRUE(test::gone(old_a));
  auto list = statuses_of(env.ok("list_mcp_servers", "{}"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "b");
  EXPECT_TRUE(list[0].connected);
  EXPECT_EQ(list[1].id, "a");
  EXPECT_FALSE(list[1].connected);
  EXPECT_EQ(list[1].tool_count, 0u);
  EXPECT_FALSE(list[1].error);  // no failure is stored

  // A failed reconnect: still listed, not connected, and its process is gone.
  pid_t b = server_pid(env.state(), "b");
  env.state().mcp_servers.with([](auto& l) { l[0].args[1] = "init_error"; });
  st = status_of(env.ok("reconnect_mcp_server", R"({"id":"b"})"));
  EXPECT_FALSE(st.connected);
  EXPECT_TRUE(test::gone(b));

  // Without an id the server gets a new one; an empty id is an id.
  st = status_of(env.ok(
      "add_mcp_server",
      R"({"args":{"name":"N","command":"ombr-no-such-program","args":[],"env":{},"auth":{"type":"none"}}})"));
  EXPECT_TRUE(st.id.size() >= 36 && st.id.size() <= 38 && st.id[14] == '4') << st.id;
  EXPECT_EQ(*st.error,
            "Failed to start 'ombr-no-such-program': No such file or directory (os error 2)");
  st = status_of(env.ok(
      "add_mcp_server",
      R"({"args":{"id":"","name":"N","command":"x-none","args":[],"env":{},"auth":{"type":"none"}}})"));
  EXPECT_EQ(st.id, "");
  EXPECT_TRUE(env.core->err("add_mcp_server", "{}")
                  .starts_with("invalid args `args` for command `add_mcp_server`"));
}

TEST(McpCommands, SetServersConnectsEachInTurn) {
  Env env;
  ASSERT_TRUE(status_of(env.ok("add_mcp_server", R"({"args":)" + scripted("old", "plain") + "}"))
                  .connected);
  pid_t old = server_pid(env.state(), "old");
  std::string fs_dir = env.dir.path();
  auto list = statuses_of(env.ok(
      "set_mcp_servers", R"({"servers":[)" + scripted("bad", "exit_on_init") + "," +
                             stdio_server("fs", "Files", {test::filesystem_js(), fs_dir}) + "," +
                             scripted("dup", "plain") + "," + scripted("dup", "plain") + "]}"));
  EXPECT_TRUE(test::gone(old));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "bad");
  EXPECT_FALSE(list[0].connected);
  EXPECT_TRUE(list[0].error->starts_with("Initialize failed: ")) << *list[0].error;
  EXPECT_TRUE(list[1].connected) << list[1].error.value_or("");
  EXPECT_TRUE(has_tool(list[1], "files_read_text_file") || has_tool(list[1], "files_read_file"));
  EXPECT_TRUE(list[2].connected);
  EXPECT_TRUE(list[3].connected);

  // The filesystem server reads a file of its folder for the model.
  test::write_all(fs_dir + "/note.txt", "a note");
  std::string tool =
      has_tool(list[1], "files_read_text_file") ? "files_read_text_file" : "files_read_file";
  env.turn_calling(tool, R"({"path":)" + quote(fs_dir + "/note.txt") + "}");
  EXPECT_EQ(env.tool_results().back(), "a note");

  auto listed = statuses_of(env.ok("list_mcp_servers", "{}"));
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_TRUE(listed[2].connected && listed[3].connected);  // one connection, both listed
  std::vector<pid_t> pids = {server_pid(env.state(), "fs"), server_pid(env.state(), "dup")};

  EXPECT_EQ(env.ok("set_mcp_servers", R"({"servers":[]})"), "[]");
  for (pid_t p : pids) EXPECT_TRUE(test::gone(p));
  EXPECT_EQ(env.ok("list_mcp_servers", "{}"), "[]");
}

// Every turn offers a tool with the schema its server listed at the latest
// connection, exactly as listed: after a reconnect and after the page's push
// alike. Turns share the connection's schema rather than each copying it.
TEST(McpCommands, TurnsOfferTheSchemaOfTheLatestListing) {
  Env env;
  const std::string first =
      R"({"properties":{"message":{"description":"Said back \"as is\"","maxLength":18446744073709551615,)"
      R"("minLength":-1,"multipleOf":0.5,"type":["string","null"]}},"required":["message"],)"
      R"("type":"object"})";
  const std::string second = R"({"additionalProperties":false,"properties":{},"type":"object"})";
  auto server = [&](const std::string& schema) {
    std::string s = scripted("s", "plain");
    s.replace(s.find(R"("env":{})"), 8, R"("env":{"SCRIPTED_ECHO_SCHEMA":)" + quote(schema) + "}");
    return s;
  };
  // The echo tool's parameters as the model was shown them in a new turn.
  auto offered = [&]() -> std::string {
    env.model.push_stream({test::content_line("ok")});
    SendMessageArgs a;
    a.model = "m";
    a.message = "go";
    a.system_prompt = "sys";
    env.ok("send_message", R"({"args":)" + rec::to_compact(a) + "}");
    auto body = json::parse(env.model.chat_bodies().back()).value();
    for (const auto& t : body.find("tools")->as_array())
      if (*t.find("function")->find_string("name") == "scripted_echo")
        return json::write_compact(*t.find("function")->find("parameters"));
    return "(not offered)";
  };

  auto st = status_of(env.ok("add_mcp_server", R"({"args":)" + server(first) + "}"));
  ASSERT_TRUE(st.connected) << st.error.value_or("");
  EXPECT_EQ(offered(), first);
  EXPECT_EQ(offered(), first);

  env.state().mcp_servers.with([&](auto& l) { l[0].env["SCRIPTED_ECHO_SCHEMA"] = second; });
  st = status_of(env.ok("reconnect_mcp_server", R"({"id":"s"})"));
  ASSERT_TRUE(st.connected) << st.error.value_or("");
  EXPECT_EQ(st.tool_count, 5u);
  EXPECT_EQ(offered(), second);

  auto list = statuses_of(env.ok("set_mcp_servers", R"({"servers":[)" + server(first) + "]}"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].tool_count, 5u);
  EXPECT_EQ(offered(), first);

  // Two turns' lists hold the connection's one schema.
  auto listed = [&] {
    for (auto& t : collect_all_mcp_tool_schemas(env.core->app().external.mcp,
                                                env.state().mcp_clients))
      if (t.schema.function.name == "scripted_echo") return t.schema.function.parameters.ptr();
    return std::shared_ptr<const json::Value>();
  };
  auto one = listed();
  ASSERT_TRUE(one);
  EXPECT_EQ(one, listed());
  EXPECT_EQ(json::write_compact(*one), first);
}

TEST(McpCommands, EverythingOverStreamableHttp) {
  test::NodePeer peer(test::fixture("everything_http.mjs"));
  OMBR_ASSERT_PEER_READY(peer);
  Env env;
  auto st = status_of(
      env.ok("add_mcp_server", R"({"args":)" + http_server("web", peer.url("/mcp")) + "}"));
  ASSERT_TRUE(st.connected) << st.error.value_or("");
  EXPECT_TRUE(has_tool(st, "remote_mcp_echo"));
  env.turn_calling("remote_mcp_echo", R"({"message":"over http"})");
  env.turn_calling("remote_mcp_get_tiny_image", "{}");
  auto results = env.tool_results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], "Echo: over http");
  EXPECT_EQ(results[1], "Here's the image you requested:\nThe image above is the MCP logo.");
}

// Adds the SDK server with an OAuth 2.0 configuration holding t1 and r1.
McpServerStatus add_sdk_server(Env& env, const test::NodePeer& peer) {
  std::string auth = R"({"type":"oauth2","token_url":)" + quote(peer.url("/token")) +
                     R"(,"client_id":"c","access_token":"t1","refresh_token":"r1"})";
  return status_of(
      env.ok("add_mcp_server", R"({"args":)" + http_server("sdk", peer.url("/mcp"), auth) + "}"));
}

// A stateless SDK server that accepts one bearer token: a refused call is
// refreshed once, resent, the token kept in the connection and announced once.
TEST(McpCommands, RefreshOnUnauthorized) {
  for (std::string mode : {"json", "sse"}) {
    SCOPED_TRACE(mode);
    test::NodePeer peer(test::fixture("sdk_server.mjs"), {mode, "t1", "r1", "t2"});
    OMBR_ASSERT_PEER_READY(peer);
    Env env;
    auto st = add_sdk_server(env, peer);
    ASSERT_TRUE(st.connected) << st.error.value_or("");

    // Meanwhile the provider has moved on: the stored token is refused.
    env.state().mcp_clients.with([](McpClientMap& clients) {
      auto& c = *clients.at("sdk");
      std::get<AuthOAuth2>(c.http()->auth).access_token = "stale";
      std::get<AuthOAuth2>(c.config.auth).access_token = "stale";
    });
    env.turn_calling("remote_mcp_echo", R"({"message":"one"})");
    env.turn_calling("remote_mcp_echo", R"({"message":"two"})");
    auto results = env.tool_results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], "Echo: one");
    EXPECT_EQ(results[1], "Echo: two");
    int refreshed = 0;
    for (const auto& e : env.sink.events())
      if (e.name == "openapi-token-refreshed") {
        ++refreshed;
        EXPECT_EQ(e.payload, R"({"access_token":"t2","spec_id":"sdk"})");
      }
    EXPECT_EQ(refreshed, 1);
    // The new token lives in the connection, for the next requests.
    env.state().mcp_clients.with([](McpClientMap& clients) {
      auto& c = *clients.at("sdk");
      EXPECT_EQ(std::get<AuthOAuth2>(c.http()->auth).access_token, "t2");
      EXPECT_EQ(std::get<AuthOAuth2>(c.config.auth).access_token, "t2");
    });
  }
}

TEST(McpCommands, SecondUnauthorizedAfterRefresh) {
  test::NodePeer peer(test::fixture("sdk_server.mjs"), {"json", "t1", "r1", "t2", "refuse"});
  OMBR_ASSERT_PEER_READY(peer);
  Env env;
  auto st = add_sdk_server(env, peer);
  EXPECT_FALSE(st.connected);
  EXPECT_EQ(*st.error, "Initialize failed: HTTP 401 Unauthorized");
  // Without a refresh token nothing more is sent.
  std::string auth = R"({"type":"bearer","bearer_token":"wrong"})";
  st = status_of(
      env.ok("add_mcp_server", R"({"args":)" + http_server("sdk", peer.url("/mcp"), auth) + "}"));
  EXPECT_EQ(*st.error, "Initialize failed: HTTP 401 \xE2\x80\x94 re-authentication required");
}

// One silent server holds the connections' mutex only as long as its limit
// (kept on a clock the test moves): its call times out with a clear text, and
// another turn, which lists the servers' tools under that mutex, goes on then.
TEST(McpCommands, SilentServerTimesOutWhileAnotherTurnWaits) {
  Limits limits;
  limits.mcp_call = 1500ms;
  test::FakeClock clock;
  Env env(limits, &clock);
  ASSERT_TRUE(
      status_of(env.ok("add_mcp_server", R"({"args":)" + scripted("quiet", "silent_on_call") + "}"))
          .connected);
  auto turn = [&](const std::string& message, std::vector<std::string> servers) {
    SendMessageArgs a;
    a.model = "m";
    a.message = message;
    a.system_prompt = "sys";
    a.enabled_mcp_server_ids = std::move(servers);
    return env.ok("send_message", R"({"args":)" + rec::to_compact(a) + "}");
  };
  env.model.push_stream({test::tool_calls_line({{"scripted_echo", R"({"message":"x"})"}})});
  std::string slow_reply, quick_reply;
  std::thread slow([&] { slow_reply = turn("go", {"quiet"}); });
  // The call waits for the silent server, the model's first answer taken. The
  // two answers left are alike: whichever turn asks first may take either.
  ASSERT_TRUE(clock.wait_parked());
  env.model.push_stream({test::content_line("ok")});
  env.model.push_stream({test::content_line("ok")});
  std::thread quick([&] { quick_reply = turn("hi", {"none-of-them"}); });
  clock.advance(1500ms);
  slow.join();
  quick.join();
  EXPECT_EQ(slow_reply, "null");
  EXPECT_EQ(quick_reply, "null");
  auto results = env.tool_results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0],
            "MCP tool error: MCP server 'Scripted' did not answer tools/call within 1500 ms");
  // One request of the quick turn, two of the slow one (the turns share the
  // conversation, so either may have seen the other's messages).
  EXPECT_EQ(env.model.chat_bodies().size(), 3u);
}

}  // namespace
}  // namespace ombr
