#pragma once
// Running command-line tools from tests.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace ombr::test {

struct RunResult {
  int status = -1;  // exit status, -1 when the command did not exit normally
  std::string out;  // what it wrote to stdout
};

// Runs a shell command line built by the test from fixed text and temporary
// paths (never from untrusted input) and collects its stdout.
inline RunResult run_command(const std::string& command) {
  RunResult r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The text as one single-quoted shell word.
inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace ombr::test
