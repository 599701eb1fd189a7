#pragma once
// Node peers for the tests: a script run on 127.0.0.1 with the pinned Node and
// npm modules of tests/peers (scripts/setup installs them). The script prints
// "PORT <n>" on stdout once it listens; lines written to its stdin get one
// answer line each. It runs in a process group of its own, which goes whole
// when the peer goes (and with the thread that started it, should the test
// die). What it writes on stderr is kept for the failure texts.
//
//   test::NodePeer prism(path_of_script, {args...});
//   OMBR_ASSERT_PEER_READY(prism);  // skips without Node (fails where peers
//                                   // are required), fails if it did not start
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_skip.h"

namespace ombr::test {

// The source tree: OMBR_SOURCE_DIR (ctest sets it), else the one built from.
std::string source_dir();
// tests/peers/node_modules, and the Node installed there.
std::string peers_dir();
std::string node_bin();

class NodePeer {
 public:
  // Runs `node script args...` with OMBR_PEERS set to peers_dir(), and waits
  // until it names its port, its output ends, or five minutes pass (Prism has
  // taken well over 30 s to start on a loaded machine).
  explicit NodePeer(std::string script, std::vector<std::string> args = {});
  ~NodePeer();
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  // Node is not installed: the test skips (see peer_skip.h).
  bool missing() const { return m_missing; }
  bool ok() const { return m_port > 0; }
  // Why it is not ready, with what it wrote on stderr.
  const std::string& error() const { return m_error; }
  pid_t pid() const { return m_pid; }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }

  // Sends one line and gives the peer's answer line ("" when none came within
  // 10 s).
  std::string command(const std::string& line);

  // The last 4 KiB it wrote on stderr.
  std::string stderr_tail() const;

 private:
  void read_stdout();
  // The next line on stdout, waiting until the deadline; false at its end.
  bool next_line(std::string& line, std::chrono::steady_clock::time_point deadline);
  void end();

  std::string m_name;
  bool m_missing = false;
  std::string m_error;
  pid_t m_pid = -1;
  int m_port = 0;
  int m_in = -1;
  int m_out = -1;
  std::FILE* m_err = nullptr;

  std::thread m_reader;
  mutable std::mutex m_mutex;  // guards what the reader fills
  std::condition_variable m_line;
  std::deque<std::string> m_lines;
  bool m_out_ended = false;
  bool m_stop = false;
};

}  // namespace ombr::test

// Skips (or fails where peers are required) when Node is missing; fails with
// the peer's own words when it did not start.
#define OMBR_ASSERT_PEER_READY(peer)                              \
  do {                                                            \
    if ((peer).missing()) OMBR_SKIP_WITHOUT_PEER((peer).error()); \
    ASSERT_TRUE((peer).ok()) << (peer).error();                   \
  } while (0)
