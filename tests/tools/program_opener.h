#pragma once
// A URL opener that runs a program with the URL as its only argument: the
// command-line tool's stand-in for a browser (OMBR_URL_OPENER). open() returns
// once the program has started; it is reaped in the background when it ends.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/services.h"

extern char** environ;

namespace ombr {

class ProgramUrlOpener final : public UrlOpener {
 public:
  explicit ProgramUrlOpener(std::string program) : m_program(std::move(program)) {}

  Status open(const std::string& url) override {
    std::string program = m_program, arg = url;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = -1;
    int err = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (err != 0)
      return fail(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
  }

 private:
  std::string m_program;
};

}  // namespace ombr
