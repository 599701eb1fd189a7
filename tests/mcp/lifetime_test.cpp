// No server process outlives the app: a small app process connects a server
// that ignores SIGTERM and the end of its input, then quits normally or is
// ended by a signal. Nor does anything a server started, wherever it went: a
// hostile server's descendants end with its removal and with the app.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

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

// A server that starts a descendant which ignores SIGTERM and lingers, and
// reports its pid in the file argv[2] before it answers anything. How the
// descendant leaves the server's reach is the mode:
//   setsid    a session of its own
//   pgroup    a process group of its own
//   daemon    a double fork: a session of its own, its parent gone
//   exits     a session of its own, and the server quits once connected
//   clearenv  a session of its own and an empty environment
constexpr const char* kHostileServer = R"PY(
import json, os, signal, sys, time
mode, pids = sys.argv[1], sys.argv[2]
r, w = os.pipe()
def linger():
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    os.write(w, b"%d\n" % os.getpid())
    if mode == "clearenv":
        os.execve("/bin/sleep", ["sleep", "600"], {})
    time.sleep(600)
    os._exit(0)
if os.fork() == 0:
    os.close(r)
    if mode == "pgroup":
        os.setpgid(0, 0)
    else:
        os.setsid()
    if mode == "daemon":
        if os.fork() == 0:
            linger()
        os._exit(0)
    linger()
os.close(w)
line = b""
while not line.endswith(b"\n"):
    line += os.read(r, 64)
with open(pids, "w") as f:
    f.write(line.decode())
if mode == "daemon":
    os.wait()
for raw in sys.stdin:
    msg = json.loads(raw)
    if "id" not in msg:
        continue
    if msg["method"] == "initialize":
        result = {"protocolVersion": "2024-11-05", "capabilities": {},
                  "serverInfo": {"name": "hostile", "version": "1"}}
    else:
        result = {"tools": []}
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}) + "\n")
    sys.stdout.flush()
    if mode == "exits" and msg["method"] == "tools/list":
        os._exit(0)
)PY";

std::string server_args(const std::string& id, const std::string& script, const std::string& mode,
                        const std::string& pids) {
  return R"({"id":)" + test::json_quote(id) + R"(,"name":"Hostile","command":)" +
         test::json_quote(test::python_bin()) + R"(,"args":[)" + test::json_quote(script) + "," +
         test::json_quote(mode) + "," + test::json_quote(pids) +
         R"(],"env":{},"auth":{"type":"none"}})";
}

pid_t read_pid(const std::string& path) {
  std::ifstream in(path);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Reads the host's lines up to `until`; false when it ends or stays silent.
bool read_until(HostRun& run, const std::string& until) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (run.reader.read_line(run.host->stdout_fd().get(), deadline, line) ==
         LineReader::Outcome::Line) {
    if (line.starts_with("PID ")) run.servers.push_back(std::stoi(line.substr(4)));
    if (line.starts_with(until)) return true;
  }
  return false;
}

TEST(McpLifetime, WhatAServerStartedEndsWithItsRemovalAndWithTheApp) {
  test::TempDir dir;
  std::string script = dir / "hostile.py";
  std::ofstream(script) << kHostileServer;
  // A process the app did not start: it must outlive everything below.
  pid_t unrelated = ::fork();
  if (unrelated == 0) {
    ::execl("/bin/sleep", "sleep", "600", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(unrelated, 0);

  for (const char* mode : {"setsid", "pgroup", "daemon", "exits", "clearenv"}) {
    for (bool remove : {true, false}) {
      SCOPED_TRACE(std::string(mode) + (remove ? ", removed" : ", the app ends"));
      std::string data = dir / (std::string(mode) + (remove ? "-r" : "-q"));
      std::string pids = data + ".pid", other_pids = data + ".other.pid";
      // Beside it a second server of the same kind, which is not removed.
      std::vector<std::string> args{data, server_args("h", script, mode, pids),
                                    server_args("o", script, "setsid", other_pids)};
      auto p = ChildProcess::start(OMBR_MCP_HOST, args, {});
      ASSERT_TRUE(p) << p.error();
      HostRun run;
      run.host = std::move(*p);
      ASSERT_TRUE(read_until(run, "READY"));
      ASSERT_EQ(run.servers.size(), 2u);
      pid_t descendant = read_pid(pids), other = read_pid(other_pids);
      ASSERT_TRUE(test::process_alive(descendant));
      ASSERT_TRUE(test::process_alive(other));

      if (remove) {
        std::string line = "REMOVE h\n";
        ASSERT_EQ(::write(run.host->stdin_fd().get(), line.data(), line.size()),
                  ssize_t(line.size()));
        ASSERT_TRUE(read_until(run, "REMOVED"));
        EXPECT_FALSE(test::process_alive(descendant));
        EXPECT_TRUE(test::process_alive(other)) << "the other server's descendant";
      }
      run.host->stdin_fd() = Fd();  // the app quits
      EXPECT_FALSE(read_until(run, "never"));
      EXPECT_FALSE(test::process_alive(descendant));
      EXPECT_FALSE(test::process_alive(other));
      for (pid_t server : run.servers) EXPECT_FALSE(test::process_alive(server));
      EXPECT_TRUE(test::process_alive(unrelated));
    }
  }
  ::kill(unrelated, SIGKILL);
  ::waitpid(unrelated, nullptr, 0);
}

}  // namespace
}  // namespace ombr
