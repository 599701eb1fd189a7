#pragma once
// Hostile inputs for tests, built in milliseconds: compressed data that inflates
// to far more than it weighs, and a way to run code under an address-space cap.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ombr::test {

struct Compressed {
  std::string bytes;      // raw deflate, or a whole gzip member
  uint32_t crc = 0;       // CRC-32 of the inflated data
  uint64_t inflated = 0;  // its length
};

// `unit` repeated `repeats` times, deflated. The unit is compressed once with a
// full flush (which forgets the window) and the block is repeated, so a
// gigabyte of output costs no more time than one unit.
inline Compressed deflate_repeated(std::string_view unit, uint64_t repeats, bool gzip = false) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  auto run = [&](std::string_view in, int flush) {
    std::string out(deflateBound(&zs, uLong(in.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, flush);
    out.resize(out.size() - zs.avail_out);
    return out;
  };
  std::string block = run(unit, Z_FULL_FLUSH);
  std::string tail = run({}, Z_FINISH);
  deflateEnd(&zs);

  Compressed c;
  uint32_t unit_crc =
      uint32_t(crc32(0, reinterpret_cast<const Bytef*>(unit.data()), uInt(unit.size())));
  for (uint64_t i = 0; i < repeats; ++i)
    c.crc = uint32_t(crc32_combine(c.crc, unit_crc, z_off_t(unit.size())));
  c.inflated = unit.size() * repeats;
  if (gzip) c.bytes = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
  c.bytes.reserve(c.bytes.size() + block.size() * repeats + tail.size() + 8);
  for (uint64_t i = 0; i < repeats; ++i) c.bytes += block;
  c.bytes += tail;
  if (gzip) {
    auto le32 = [&](uint32_t v) {
      for (int k = 0; k < 4; ++k) c.bytes.push_back(char((v >> (8 * k)) & 0xff));
    };
    le32(c.crc);
    le32(uint32_t(c.inflated));
  }
  return c;
}

// What a child's work came to: its text, or how it ended otherwise.
struct ChildResult {
  std::optional<std::string> text;  // set when the work returned
  std::string how;                  // otherwise: "signal N", "exit N" or "timed out"
};

// Runs `work` in a forked child whose address space may grow by at most
// `headroom` bytes over what the test process maps now, and gives back the text
// it returned. For code that must stay within a memory bound whatever its input:
// without the bound, the child dies (std::bad_alloc, or a signal) instead.
// Only the forking thread exists in the child, so the work must not need the
// others (a loopback server running in the parent is fine).
inline ChildResult run_with_memory_cap(uint64_t headroom, const std::function<std::string()>& work,
                                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  uint64_t mapped = 0;
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmSize:")) mapped = std::stoull(line.substr(7)) * 1024;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {std::nullopt, "no pipe"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The soft limit only: programs the work starts may set their own.
    rlimit cap{};
    ::getrlimit(RLIMIT_AS, &cap);
    cap.rlim_cur = mapped + headroom;
    ::setrlimit(RLIMIT_AS, &cap);
    int code = 0;
    try {
      std::string out = work();
      for (size_t done = 0; done < out.size();) {
        ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
    } catch (...) {
      code = 3;
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  ChildResult r;
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (char buf[65536];;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) == 0) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (timed_out)
    r.how = "timed out";
  else if (WIFSIGNALED(status))
    r.how = "signal " + std::to_string(WTERMSIG(status));
  else if (WEXITSTATUS(status) != 0)
    r.how = "exit " + std::to_string(WEXITSTATUS(status));
  else
    r.text = std::move(out);
  return r;
}

}  // namespace ombr::test
