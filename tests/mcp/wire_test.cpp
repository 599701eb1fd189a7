// The JSON-RPC client against a scripted stdio server and scripted HTTP replies:
// the wire form, ids, misbehaving servers, time limits and reply reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "connectors/tool_names.h"
#include "mcp/calls.h"
#include "mcp/connect.h"
#include "mcp/peers.h"
#include "support/bombs.h"
#include "support/fake_clock.h"
#include "support/loopback_server.h"
#include "support/process.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "records/forms.h"
#include "tools/builtin.h"

namespace ombr {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;

McpServerConfig scripted(const std::string& mode, const std::string& log = "") {
  McpServerConfig c;
  c.id = "s1";
  c.name = "Files Server";
  c.command = test::python_bin();
  c.args = {test::fixture("scripted_server.py"), mode};
  if (!log.empty()) c.args.push_back(log);
  return c;
}

pid_t child_pid(McpClient& c) {
  return c.stdio()->child->pid();
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The first request of a process has id 1: checked in a fresh process of this
// same test binary.
TEST(McpWire, FirstRequestOfTheProcessIsOne) {
  if (std::getenv("OMBR_MCP_FRESH")) {
    EXPECT_EQ(mcp_next_request_id(), 1u);
    EXPECT_EQ(mcp_next_request_id(), 2u);
    return;
  }
  auto r = test::run_command("OMBR_MCP_FRESH=1 /proc/" + std::to_string(::getpid()) +
                             "/exe --gtest_filter=McpWire.FirstRequestOfTheProcessIsOne 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(McpWire, HandshakeAndCallsOnTheWire) {
  test::TempDir dir;
  std::string log = dir.path() + "/wire.log";
  uint64_t before = mcp_next_request_id();
  auto client = mcp_connect_server(scripted("plain", log));
  ASSERT_TRUE(client) << client.error();
  auto& c = **client;

  // The tool list as the model sees it.
  ASSERT_EQ(c.tools.size(), 5u);
  EXPECT_EQ(c.tools[0].name, "files_echo");
  EXPECT_EQ(c.tools[1].name, "files_read_file");
  EXPECT_EQ(c.tools[1].remote_name, "read-file");
  EXPECT_EQ(json::write_compact(rec::to_value(c.tools[1].schema)),
            R"({"function":{"description":"[Files Server] Reads a file","name":"files_read_file",)"
            R"("parameters":{"type":"object"}},"type":"function"})");
  EXPECT_EQ(c.tools[2].name, "files_unknown");
  EXPECT_EQ(c.tools[2].remote_name, "unknown");
  EXPECT_EQ(json::write_compact(rec::to_value(c.tools[3].schema)),
            R"({"function":{"description":"[Files Server] ","name":"files_get_item",)"
            R"("parameters":null},"type":"function"})");
  EXPECT_EQ(c.tools[4].name, "files_get_item");  // names are not made unique
  EXPECT_EQ(c.tools[0].server_id, "s1");
  EXPECT_EQ(c.tools[0].server_name, "Files Server");

  // Results as the model reads them.
  test::RecordingSink sink;
  struct Case {
    std::string tool, args, text;
  };
  const std::vector<Case> cases = {
      {"files_echo", R"({"message":"hi"})", "Echo: hi\ndone"},  // the image is left out
      {"files_get_item", R"({"b":1,"a":[]})",
       "{\n  \"value\": {\n    \"a\": [],\n    \"b\": 1\n  }\n}"},
      {"files_read_file", "{}", R"(MCP tool error: MCP error: {"code":-32602,"message":"bad"})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tool);
    auto text = call_mcp_tool(c, k.tool, json::parse(k.args).value(), sink);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, k.text);
  }
  EXPECT_FALSE(call_mcp_tool(c, "files_nothing", json::Value::object(), sink));
  EXPECT_TRUE(sink.events().empty());

  auto wire = lines_of(log);
  ASSERT_EQ(wire.size(), 6u);
  auto id = [&](uint64_t k) { return std::to_string(before + k); };
  EXPECT_EQ(
      wire[0],
      R"({"id":)" + id(1) +
          R"(,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
          R"("clientInfo":{"name":"ombrevia","version":"0.1.0"},"protocolVersion":"2024-11-05"}})");
  EXPECT_EQ(wire[1], R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
  EXPECT_EQ(wire[2],
            R"({"id":)" + id(2) + R"(,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(wire[3], R"({"id":)" + id(3) +
                         R"(,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":)"
                         R"({"message":"hi"},"name":"echo"}})");
  EXPECT_EQ(wire[4], R"({"id":)" + id(4) +
                         R"(,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":)"
                         R"({"a":[],"b":1},"name":"get-item"}})");
}

// Servers that misbehave: what the connection or the call gives.
TEST(McpWire, MisbehavingServers) {
  struct Case {
    std::string mode;
    std::string connect_error;  // "" when the connection succeeds
    std::string call_text;      // result of files_echo when connected ("" to skip)
  };
  const std::vector<Case> cases = {
      {"banner", "Initialize failed: JSON error: ", ""},
      {"crlf", "", "Echo: x\ndone"},
      {"notify_first", "", "Echo: x\ndone"},
      {"string_id", "", "Echo: x\ndone"},
      {"error_null", "Initialize failed: MCP error: null", ""},
      {"init_error", R"(Initialize failed: MCP error: {"code":-32602,"message":"bad"})", ""},
      {"exit_on_init", "Initialize failed: ", ""},
      {"tools_object", "", ""},
      {"exit_on_call", "", "MCP tool error: MCP server closed connection"},
      {"invalid_utf8", "", "MCP tool error: stream did not contain valid UTF-8"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    auto client = mcp_connect_server(scripted(k.mode));
    if (!k.connect_error.empty()) {
      ASSERT_FALSE(client);
      EXPECT_TRUE(client.error().starts_with(k.connect_error)) << client.error();
      EXPECT_TRUE(test::live_children().empty());  // the failed server is gone already
      continue;
    }
    ASSERT_TRUE(client) << client.error();
    if (k.mode == "tools_object") {
      EXPECT_TRUE((*client)->tools.empty());
      continue;
    }
    test::RecordingSink sink;
    pid_t pid = child_pid(**client);
    auto text =
        call_mcp_tool(**client, "files_echo", json::parse(R"({"message":"x"})").value(), sink);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, k.call_text);
    if (k.mode == "exit_on_call") {
      // The client stays usable: the next call fails again, with the write error
      // or the closed stream.
      auto again = call_mcp_tool(**client, "files_echo", json::Value::object(), sink);
      EXPECT_TRUE(again->starts_with("MCP tool error: ")) << *again;
    }
    client->reset();
    EXPECT_TRUE(test::gone(pid));
  }
}

TEST(McpWire, ExitWithoutAnswerIsTheClosedConnectionOrTheWriteError) {
  auto client = mcp_connect_server(scripted("exit_on_init"));
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error() == "Initialize failed: MCP server closed connection" ||
              client.error() == "Initialize failed: Broken pipe (os error 32)")
      << client.error();
}

TEST(McpWire, StartFailures) {
  McpServerConfig c = scripted("plain");
  c.command = "HTTP://example.invalid/mcp";  // not a URL for this rule: a program
  auto r = mcp_connect_server(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Failed to start 'HTTP://example.invalid/mcp': No such file or directory (os error 2)");

  c.command = "ombr-no-such-program";
  r = mcp_connect_server(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Failed to start 'ombr-no-such-program': No such file or directory (os error 2)");

  c.command = "https://";
  r = mcp_connect_server(c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Initialize failed: HTTP request failed: ")) << r.error();
}

// A silent server fails the exchange at its time limit, with a text that names
// the server and what it waited for; the child is ended with the client. The
// limits are kept on a clock the test moves.
TEST(McpWire, SilentServersTimeOut) {
  test::FakeClock clock;
  // Silent from its first byte: a program that keeps its output open and never
  // answers.
  McpServerConfig silent = scripted("plain");
  silent.command = "sleep";
  silent.args = {"60"};
  const auto begin = clock.monotonic();
  auto connecting = std::async(std::launch::async, [&] {
    return mcp_connect_server(silent, McpLimits{.call = 300ms, .handshake = 200ms}, clock);
  });
  ASSERT_TRUE(clock.wait_parked());
  EXPECT_EQ(clock.next_deadline(), begin + 200ms);  // the handshake's limit
  clock.advance(200ms);
  auto r = connecting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Initialize failed: MCP server 'Files Server' did not answer initialize within 200 ms");
  EXPECT_TRUE(test::live_children().empty());

  auto client = mcp_connect_server(scripted("silent_on_call"),
                                   McpLimits{.call = 300ms, .handshake = 30s}, clock);
  ASSERT_TRUE(client) << client.error();
  test::RecordingSink sink;
  auto calling = std::async(std::launch::async, [&] {
    return call_mcp_tool(**client, "files_echo", json::Value::object(), sink);
  });
  ASSERT_TRUE(clock.wait_parked());
  EXPECT_EQ(clock.next_deadline(), clock.monotonic() + 300ms);  // the call's limit
  clock.advance(300ms);
  EXPECT_EQ(*calling.get(),
            "MCP tool error: MCP server 'Files Server' did not answer tools/call within 300 ms");
  pid_t pid = child_pid(**client);
  client->reset();
  EXPECT_TRUE(test::gone(pid));
}

// Lines past the reader's limit are refused, and the rest of such a line is
// dropped; the lines after it read as before.
TEST(McpWire, LinesPastTheLimitAreRefusedAndSkipped) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  Fd in(fds[0]), out(fds[1]);
  std::string bytes = "abc\n0123456789abcdef\ndef\nxxxxxxxxxxxxxxxxxxxx";
  ASSERT_EQ(::write(out.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
  out = Fd();
  LineReader reader(8);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  std::string line;
  using O = LineReader::Outcome;
  EXPECT_EQ(reader.read_line(in.get(), deadline, line), O::Line);
  EXPECT_EQ(line, "abc\n");
  EXPECT_EQ(reader.read_line(in.get(), deadline, line), O::TooLong);
  EXPECT_EQ(reader.read_line(in.get(), deadline, line), O::Line);
  EXPECT_EQ(line, "def\n");
  EXPECT_EQ(reader.read_line(in.get(), deadline, line), O::TooLong);
  EXPECT_EQ(reader.read_line(in.get(), deadline, line), O::End);
}

// A server whose reply line never ends fails the call at the limit, in a child
// that may grow by far less than the server would send.
TEST(McpWire, EndlessLineFailsTheCallWithinMemory) {
  auto client =
      mcp_connect_server(scripted("endless_on_call"), McpLimits{.call = 20s, .handshake = 20s});
  ASSERT_TRUE(client) << client.error();
  auto got = test::run_with_memory_cap(256u << 20, [&] {
    test::RecordingSink sink;
    return call_mcp_tool(**client, "files_echo", json::Value::object(), sink).value_or("failed");
  });
  ASSERT_TRUE(got.text) << got.how;
  EXPECT_EQ(*got.text,
            "MCP tool error: MCP server 'Files Server' sent a message larger than 32 MiB");
}

// A reply of more values than a message may hold (3,000,000 small ones in 6 MB
// of text, far more as a tree) is refused while it is read, in a child that
// could not hold the whole tree.
TEST(McpWire, AReplyPastTheValueBudgetIsRefusedWithinMemory) {
  McpServerConfig config = scripted("big_call");
  config.env = {{"SCRIPTED_COUNT", "3000000"}};
  auto client = mcp_connect_server(config, McpLimits{.call = 60s, .handshake = 20s});
  ASSERT_TRUE(client) << client.error();
  auto got = test::run_with_memory_cap(160u << 20, [&] {
    test::RecordingSink sink;
    return call_mcp_tool(**client, "files_get_item", json::parse(R"({"a":1})").value(), sink)
        .value_or("failed");
  });
  ASSERT_TRUE(got.text) << got.how;
  EXPECT_EQ(*got.text,
            "MCP tool error: MCP server 'Files Server' sent a reply too large to read: more than "
            "1000000 values");
}

// Long results reach the model cut, exactly as the whole text would be cut: a
// pretty-printed result and joined content texts (cut before a character that
// would be split).
TEST(McpWire, LongResultsAreCutAsTheWholeTextWouldBe) {
  McpServerConfig config = scripted("big_call");
  config.env = {{"SCRIPTED_COUNT", "200000"}};
  auto client = mcp_connect_server(config);
  ASSERT_TRUE(client) << client.error();
  json::Value pretty = json::Value::object();
  pretty["value"] = json::parse(R"({"a":1})").value();
  pretty["values"] = json::Value(json::Array(200000, json::Value(uint64_t{0})));
  std::string joined;
  for (int i = 0; i < 200000; ++i) joined += "\xC3\xA9";
  joined += "\nend";
  struct Case {
    std::string tool, args, whole;
  } cases[] = {
      {"files_get_item", R"({"a":1})", json::write_pretty(pretty)},
      {"files_echo", "{}", joined},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tool);
    test::RecordingSink sink;
    auto text = call_mcp_tool(**client, k.tool, json::parse(k.args).value(), sink);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, cut_result_text(k.whole, k.whole.size()));
    EXPECT_TRUE(text->ends_with("[truncated: " + std::to_string(k.whole.size()) + " chars total]"));
  }
}

// The environment of a child: the app's own with the configured variables on top.
TEST(McpWire, ChildEnvironmentAndArguments) {
  ::setenv("OMBR_MCP_TEST_KEPT", "kept", 1);
  ::setenv("OMBR_MCP_TEST_REPLACED", "old", 1);
  test::TempDir dir;
  auto p = ChildProcess::start(
      "sh",
      {"-c", "echo \"$OMBR_MCP_TEST_KEPT $OMBR_MCP_TEST_REPLACED $NEW_ONE $1\"; echo err >&2", "sh",
       "a b;c"},
      {{"OMBR_MCP_TEST_REPLACED", "new"}, {"NEW_ONE", "x y"}});
  ASSERT_TRUE(p) << p.error();
  LineReader reader;
  std::string line;
  ASSERT_EQ(reader.read_line((*p)->stdout_fd().get(), std::chrono::steady_clock::now() + 5s, line),
            LineReader::Outcome::Line);
  EXPECT_EQ(line, "kept new x y a b;c\n");
  // Its own process group.
  test::ProcStat st;
  pid_t pid = (*p)->pid();
  ASSERT_TRUE(test::read_stat(pid, st));
  EXPECT_EQ(st.pgrp, pid);
  p->reset();
  EXPECT_TRUE(test::gone(pid));
}

// A server that ignores SIGTERM, with a child of its own: both end.
TEST(McpWire, DestroyKillsTheWholeGroup) {
  auto p = ChildProcess::start("sh", {"-c", "trap '' TERM; sleep 30 & echo started; wait"}, {});
  ASSERT_TRUE(p) << p.error();
  LineReader reader;
  std::string line;
  ASSERT_EQ(reader.read_line((*p)->stdout_fd().get(), std::chrono::steady_clock::now() + 5s, line),
            LineReader::Outcome::Line);
  pid_t pid = (*p)->pid();
  EXPECT_EQ(test::group_members(pid).size(), 2u);
  auto t0 = std::chrono::steady_clock::now();
  p->reset();
  // Ended by the kill, not by the sleep's own end after 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_TRUE(test::gone(pid));
}

// ---- HTTP ------------------------------------------------------------------

http::Response response(std::string content_type, std::string body) {
  http::Response r;
  r.status = 200;
  if (!content_type.empty()) r.headers.push_back({"Content-Type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

TEST(McpHttp, ReadingReplies) {
  struct Case {
    std::string content_type, body;
    bool ok;
    std::string out;  // compact result, or the error text (a prefix for parser texts)
  };
  const std::string sse = "text/event-stream";
  const std::vector<Case> cases = {
      {"application/json", "", true, "null"},
      {"application/json", " \r\n", true, "null"},
      {"application/json", R"({"jsonrpc":"2.0","id":1,"result":{"a":1}})", true, R"({"a":1})"},
      {"application/json", R"({"jsonrpc":"2.0","id":1})", true, "null"},
      {"application/json", R"([{"result":1}])", true, "null"},  // a batch has no members
      {"application/json", R"({"result":{},"error":null})", false, "MCP error: null"},
      {"application/json", "event: message\ndata: {}\n", false, "JSON parse error: "},
      {"", R"({"result":2})", true, "2"},
      {sse + "; charset=utf-8",
       "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":9,\"result\":[3]}\n\n", true, "[3]"},
      {sse,
       "data: {\"method\":\"notifications/message\"}\r\ndata: not json\r\n: comment\r\n"
       "data:{\"id\":1,\"result\":\"x\"}\r\n",
       true, "\"x\""},
      {sse, "data: [DONE]\ndata: {\"result\":1}\n", false, "No result found in SSE response"},
      {sse, R"({"result":1})", false, "No result found in SSE response"},
      {sse, "data: {\"error\":{\"code\":1}}\n", false, R"(MCP error: {"code":1})"},
      {"x/y\x01", R"({"result":5})", true, "5"},  // a content type with a control is none
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    auto r = mcp_read_http_response(response(k.content_type, k.body));
    ASSERT_EQ(bool(r), k.ok) << (r ? json::write_compact(*r) : r.error());
    if (k.ok)
      EXPECT_EQ(json::write_compact(*r), k.out);
    else
      EXPECT_TRUE(r.error().starts_with(k.out)) << r.error();
  }
  auto r = mcp_read_http_response(response("application/json", "oops"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with("\nBody: oops")) << r.error();
}

McpServerConfig http_config(const std::string& url, AuthConfig auth = AuthNone{}) {
  McpServerConfig c;
  c.id = "h1";
  c.name = "Remote";
  c.command = url;
  c.auth = std::move(auth);
  return c;
}

// A reply with a one-tool list to a request; nothing to a notification.
std::string init_reply(const test::ReceivedRequest& req) {
  auto v = json::parse(req.body);
  const json::Value* id = v ? v->find("id") : nullptr;
  if (!id) return "";
  return R"({"jsonrpc":"2.0","id":)" + json::write_compact(*id) +
         R"(,"result":{"tools":[{"name":"t"}]}})";
}

TEST(McpHttp, StatusesSessionAndHeaders) {
  std::atomic<int> status{200};
  test::LoopbackServer server([&](const test::ReceivedRequest& req) {
    if (init_reply(req).empty()) return ScriptedReply::text(202, "");
    if (status != 200) return ScriptedReply::text(status, "refused");
    return ScriptedReply::json(200, init_reply(req)).header("Mcp-Session-Id", "abc-123");
  });
  auto client = mcp_connect_server(http_config(server.base_url() + "/mcp", AuthBearer{"tok"}));
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ((*client)->tools.size(), 1u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json, text/event-stream");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_FALSE(reqs[0].has_header("Mcp-Session-Id"));
  // The notification: no Accept of ours, the session sent back.
  EXPECT_EQ(reqs[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
  EXPECT_EQ(reqs[1].header("Mcp-Session-Id"), "abc-123");
  EXPECT_EQ(reqs[2].header("Mcp-Session-Id"), "abc-123");

  test::RecordingSink sink;
  for (auto [code, text] : std::vector<std::pair<int, std::string>>{
           {404, "HTTP 404 Not Found"},
           {500, "HTTP 500 Internal Server Error"},
           {599, "HTTP 599 <unknown status code>"},
           {401, "HTTP 401 \xE2\x80\x94 re-authentication required"}}) {
    status = code;
    auto r = mcp_send_request(**client, "tools/call", json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
  }
}

TEST(McpHttp, SilentServerTimesOut) {
  test::LoopbackServer server([&](const test::ReceivedRequest& req) {
    auto reply = ScriptedReply::json(200, init_reply(req));
    reply.head_delay = 5s;
    return reply;
  });
  auto r =
      mcp_connect_server(http_config(server.base_url()), McpLimits{.call = 1s, .handshake = 300ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Initialize failed: MCP server 'Remote' did not answer initialize within 300 ms");
}

// A reply body past the limit (here a gzip body that inflates to a gigabyte)
// fails the request without being held.
TEST(McpHttp, RepliesPastTheLimitAreRefusedWithinMemory) {
  std::atomic<bool> bomb{false};
  test::LoopbackServer server([&](const test::ReceivedRequest& req) {
    if (!bomb) return ScriptedReply::json(200, init_reply(req));
    auto z = test::deflate_repeated(std::string(1 << 16, ' '), 1 << 14, true);
    return ScriptedReply::text(200, std::move(z.bytes), "application/json")
        .header("Content-Encoding", "gzip");
  });
  auto client = mcp_connect_server(http_config(server.base_url()));
  ASSERT_TRUE(client) << client.error();
  bomb = true;
  auto got = test::run_with_memory_cap(256u << 20, [&] {
    auto r = mcp_send_request(**client, "tools/call", json::Value::object());
    return r ? json::write_compact(*r) : r.error();
  });
  ASSERT_TRUE(got.text) << got.how;
  EXPECT_EQ(*got.text, "MCP server 'Remote' sent a message larger than 32 MiB");
}

// A secret still in its sealed form (its key could not be had) is never sent:
// neither as an HTTP credential nor as a server's environment value.
TEST(McpWire, StillSealedSecretsAreNeverSent) {
  test::LoopbackServer server(
      [&](const test::ReceivedRequest& req) { return ScriptedReply::json(200, init_reply(req)); });
  auto http = mcp_connect_server(http_config(server.base_url(), AuthBearer{"ombr-sealed:v1:AAAA"}));
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error(),
            "Initialize failed: the stored secrets of 'Remote' cannot be opened now: the key they "
            "were sealed with is not available");
  EXPECT_EQ(server.request_count(), 0u);

  McpServerConfig stdio = scripted("plain");
  stdio.env = {{"API_TOKEN", "ombr-sealed:v1:AAAA"}};
  auto started = mcp_connect_server(stdio);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Failed to start '" + stdio.command +
                                 "': the stored secrets of 'Files Server' cannot be opened now: "
                                 "the key they were sealed with is not available");
  EXPECT_TRUE(test::live_children().empty());
}

// A redirect to another origin never takes the credentials along: neither the
// authorization nor the session id.
TEST(McpHttp, CredentialsStayOnTheirOrigin) {
  test::LoopbackServer other(
      [&](const test::ReceivedRequest& req) { return ScriptedReply::json(200, init_reply(req)); });
  std::atomic<bool> redirect{false};
  test::LoopbackServer server([&](const test::ReceivedRequest& req) {
    if (redirect) return ScriptedReply::redirect(307, other.base_url() + "/mcp");
    return ScriptedReply::json(200, init_reply(req)).header("Mcp-Session-Id", "s-1");
  });
  auto client = mcp_connect_server(http_config(server.base_url(), AuthBearer{"secret"}),
                                   McpLimits{.call = 3s, .handshake = 3s});
  ASSERT_TRUE(client) << client.error();
  redirect = true;
  auto r = mcp_send_request(**client, "tools/list", json::Value::object());
  ASSERT_TRUE(r) << r.error();
  auto reqs = other.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].has_header("Authorization"));
  EXPECT_FALSE(reqs[0].has_header("Mcp-Session-Id"));
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer secret");
}

}  // namespace
}  // namespace ombr
