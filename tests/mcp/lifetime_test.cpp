// No server process outlives the app: a small app process connects a server
// that ignores SIGTERM and the end of its input, then quits normally or is
// ended by a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "mcp/peers.h"
#include "support/model_server.h"
#include "support/temp_dir.h"

namespace ombr {
namespace {

using namespace std::chrono_literals;

struct HostRun {
  std::unique_ptr<ChildProcess> host;
  LineReader reader;
  std::vector<pid_t> servers;
  std::string reply;
};

void start_host(HostRun& run, const std::string& data_dir) {
  std::string args = R"({"id":"s","name":"Scripted","command":)" +
                     test::json_quote(test::python_bin()) + R"(,"args":[)" +
                     test::json_quote(test::fixture("scripted_server.py")) +
                     R"(,"linger"],"env":{},"auth":{"type":"none"}})";
  auto p = ChildProcess::start(OMBR_MCP_HOST, {data_dir, args}, {});
  ASSERT_TRUE(p) << p.error();
  run.host = std::move(*p);
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (run.reader.read_line(run.host->stdout_fd().get(), deadline, line) ==
         LineReader::Outcome::Line) {
    if (line.starts_with("REPLY ")) run.reply = line;
    if (line.starts_with("PID ")) run.servers.push_back(std::stoi(line.substr(4)));
    if (line.starts_with("READY")) break;
  }
  ASSERT_EQ(run.servers.size(), 1u) << run.reply;
  ASSERT_TRUE(test::process_alive(run.servers[0]));
}

TEST(McpLifetime, ServerEndsWhenTheAppQuits) {
  test::TempDir dir;
  HostRun run;
  ASSERT_NO_FATAL_FAILURE(start_host(run, dir.path()));
  pid_t host = run.host->pid();
  run.host->stdin_fd() = Fd();  // the app quits
  for (int i = 0; i < 300 && test::process_alive(host); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(test::gone(run.servers[0]));
}

TEST(McpLifetime, ServerEndsWhenTheAppIsKilledBySignal) {
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    test::TempDir dir;
    HostRun run;
    ASSERT_NO_FATAL_FAILURE(start_host(run, dir.path()));
    ::kill(run.host->pid(), sig);
    EXPECT_TRUE(test::gone(run.servers[0]));
  }
}

}  // namespace
}  // namespace ombr
