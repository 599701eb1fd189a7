#pragma once
// Real MCP peers for the tests: the npm servers under tests/peers (run with the
// pinned Node of support/node_peer.h), the fixtures beside this file, and checks
// of what processes run.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/services.h"
#include "mcp/client.h"
#include "mcp/process.h"
#include "support/node_peer.h"

namespace ombr::test {

inline std::string everything_js() {
  return peers_dir() + "/@modelcontextprotocol/server-everything/dist/index.js";
}
inline std::string filesystem_js() {
  return peers_dir() + "/@modelcontextprotocol/server-filesystem/dist/index.js";
}
inline std::string fixture(const std::string& name) {
  return source_dir() + "/tests/mcp/fixtures/" + name;
}
inline std::string python_bin() {
  return "/usr/bin/python3";
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp.
struct ProcStat {
  char state = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
};
inline bool read_stat(pid_t pid, ProcStat& out) {
  // Read with read(2): a process that ends while its stat is read makes the
  // read fail (ESRCH), which a stream buffer would throw.
  std::string all;
  int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return false;
  auto close = all.rfind(')');
  // A process that ends while its stat is read leaves a short or empty text.
  if (close == std::string::npos || close + 2 > all.size()) return false;
  std::istringstream rest(all.substr(close + 2));
  rest >> out.state >> out.ppid >> out.pgrp;
  return bool(rest);
}

// A process that exists and is not a zombie.
inline bool process_alive(pid_t pid) {
  ProcStat s;
  return read_stat(pid, s) && s.state != 'Z' && s.state != 'X';
}

// Every live (not zombie) process whose stat passes `keep`.
template <class Keep>
std::vector<pid_t> live_processes(Keep keep) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    ProcStat s;
    if (read_stat(static_cast<pid_t>(pid), s) && s.state != 'Z' && keep(s))
      out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

inline std::vector<pid_t> group_members(pid_t pgrp) {
  return live_processes([&](const ProcStat& s) { return s.pgrp == pgrp; });
}

// This process's live children.
inline std::vector<pid_t> live_children() {
  pid_t self = ::getpid();
  return live_processes([&](const ProcStat& s) { return s.ppid == self; });
}

// True when no process of the group (led by `pid`) is left, waiting up to 3 s
// for one that is being ended.
inline bool gone(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (!process_alive(pid) && group_members(pid).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace ombr::test
