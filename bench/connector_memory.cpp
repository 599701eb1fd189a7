// Peak memory of the process while it takes in one large connector reply, against
// the reply's size (goal: peak under 10x the reply):
//   mcp-list     connecting a stdio MCP server whose tools/list reply is 30 MiB of
//                small values ([0,0,0,...] inside the tools' input schemas)
//   mcp-call     one tools/call whose result is 30 MiB of such values
//   openapi-call one OpenAPI operation call whose JSON reply is just under 16 MiB
// Each case runs in a process of its own (this program started again), so that
// its peak (VmHWM) is its own; the MCP server is this program too, in a third
// process, and the OpenAPI service answers from this, the first one. Also
// printed: what the process still holds afterwards (VmRSS, the client kept) and
// the head of the text the model would get.
//
//   bench_connector_memory [MiB for the MCP replies, default 30]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/app.h"
#include "engine/fixture.h"
#include "mcp/calls.h"
#include "mcp/connect.h"
#include "openapi/call.h"
#include "openapi/spec.h"
#include "support/loopback_server.h"

using namespace ombr;

namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kOpenApiReply = 16 * kMiB - 4096;  // just under the 16 MiB cap

// A kB figure of /proc/self/status ("VmHWM", "VmRSS").
size_t status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field) && line[std::strlen(field)] == ':')
      return std::strtoull(line.c_str() + std::strlen(field) + 1, nullptr, 10);
  return 0;
}

std::string self_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// `open` then zeros ("0,0,...,0") until the text reaches `size` with `close`.
std::string zeros_filling(std::string open, size_t size, const std::string& close) {
  std::string s = std::move(open);
  s.reserve(size);
  while (s.size() + 2 + close.size() < size) s += "0,";
  s += '0';
  s += close;
  return s;
}

// The tools/list result: ten tools whose schemas hold a share of the zeros each.
std::string tools_list_result(size_t size) {
  std::string s = R"({"tools":[)";
  size_t per_tool = size / 10;
  for (int i = 0; i < 10; ++i) {
    if (i) s += ',';
    std::string head = R"({"description":"Tool )" + std::to_string(i) + R"(","inputSchema":{)" +
                       R"("properties":{"v":{"enum":[)";
    s += zeros_filling(head, per_tool, R"(]}},"type":"object"},"name":"t)" +
                                           std::to_string(i) + R"("})");
  }
  s += "]}";
  return s;
}

// A stdio MCP server whose reply to `big` (tools/list or tools/call) is about
// `size` bytes; small replies to everything else.
int serve_mcp(const std::string& big, size_t size) {
  std::string big_result = big == "tools/list"
                               ? tools_list_result(size)
                               : zeros_filling(R"({"values":[)", size, "]}");
  std::string small_list = R"({"tools":[{"name":"t0","inputSchema":{"type":"object"}}]})";
  std::string line;
  while (std::getline(std::cin, line)) {
    size_t idp = line.find("\"id\":");
    if (idp == std::string::npos) continue;  // a notification
    std::string id = line.substr(idp + 5, line.find(',', idp) - idp - 5);
    std::string result = "{}";
    if (line.find("\"method\":\"" + big + "\"") != std::string::npos)
      result = big_result;
    else if (line.find("\"method\":\"tools/list\"") != std::string::npos)
      result = small_list;
    std::string reply = R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":)" + result + "}\n";
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

void report(const char* what, size_t reply, size_t base_kb, const std::string& outcome) {
  size_t peak = status_kb("VmHWM") * 1024, held = status_kb("VmRSS") * 1024;
  std::string head = outcome.substr(0, 60);
  for (char& c : head)
    if (c == '\n') c = ' ';
  std::printf("%-13s reply %6.1f MiB  peak %7.1f MiB (%5.2fx)  over start %7.1f MiB (%5.2fx)"
              "  held %7.1f MiB  text %zu B: %s\n",
              what, double(reply) / kMiB, double(peak) / kMiB, double(peak) / double(reply),
              double(peak - base_kb * 1024) / kMiB,
              double(peak - base_kb * 1024) / double(reply), double(held) / kMiB, outcome.size(),
              head.c_str());
}

int measure_mcp(const std::string& big, size_t size) {
  McpServerConfig config{"big", "Big", self_path(), {"serve", big, std::to_string(size)}, {},
                         AuthNone{}};
  size_t base = status_kb("VmHWM");
  auto client = mcp_connect_server(config);
  if (big == "tools/list") {
    std::string outcome = client ? std::to_string((*client)->tools.size()) + " tools"
                                 : "refused: " + client.error();
    report("mcp-list", size, base, outcome);
    return 0;
  }
  if (!client) {
    std::fprintf(stderr, "connect failed: %s\n", client.error().c_str());
    return 1;
  }
  AppState state;
  test::RecordingSink sink;
  test::SteppingClock clock;
  test::NoLoop loop;
  App app{state, sink, clock, loop};
  std::string text =
      McpConnector().call_tool("big", **client, "big_t0", json::Value::object(), app);
  report("mcp-call", size, base, text);
  return 0;
}

int measure_openapi(const std::string& port) {
  const std::string doc = R"({"paths":{"/values":{"get":{"operationId":"values"}}}})";
  auto spec = build_registered_spec("s", "Big", "http://127.0.0.1:" + port, doc, AuthNone{}).value();
  AppState state;
  test::RecordingSink sink;
  test::SteppingClock clock;
  test::NoLoop loop;
  App app{state, sink, clock, loop};
  size_t base = status_kb("VmHWM");
  std::string text = run_openapi_operation(spec, spec.operations[0], json::Value::object(), app);
  report("openapi-call", kOpenApiReply, base, text);
  return 0;
}

// Runs this program again with `args` and passes its output on.
void run_case(const std::vector<std::string>& args) {
  auto child = ChildProcess::start(self_path(), args, {});
  if (!child) {
    std::fprintf(stderr, "cannot start: %s\n", child.error().c_str());
    return;
  }
  LineReader reader;
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (reader.read_line((*child)->stdout_fd().get(), deadline, line) ==
         LineReader::Outcome::Line)
    std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "serve") return serve_mcp(a[1], std::stoull(a[2]));
  if (a.size() == 3 && a[0] == "measure-mcp") return measure_mcp(a[1], std::stoull(a[2]));
  if (a.size() == 2 && a[0] == "measure-openapi") return measure_openapi(a[1]);

  size_t mib = a.empty() ? 30 : std::stoull(a[0]);
  size_t size = mib * kMiB;
  const std::string body = zeros_filling(R"({"values":[)", kOpenApiReply, "]}");
  test::LoopbackServer service(
      [&](const test::ReceivedRequest&) { return test::ScriptedReply::json(200, body); });
  std::printf("peak = VmHWM of the measuring process; over start = peak less its VmHWM before\n");
  run_case({"measure-mcp", "tools/list", std::to_string(size)});
  run_case({"measure-mcp", "tools/call", std::to_string(size)});
  run_case({"measure-openapi", std::to_string(service.port())});
  return 0;
}
