#pragma once
// A child process spoken to over pipes: argv without a shell, the app's
// environment plus extra variables, stdin and stdout as pipes (the parent's ends
// close on exec), stderr to /dev/null, in a process group of its own.
//
// Every child is forked from one long-lived thread and asks the kernel to kill
// it when that thread's process dies (PR_SET_PDEATHSIG), so no server outlives
// the app, also when the app is ended by a signal. Destroying the handle closes
// the pipes, sends SIGTERM to the whole group, SIGKILL after a short grace, and
// reaps the child. SIGPIPE is ignored in the app from the first start on, so a
// write to a closed pipe is an error (EPIPE), not the app's end.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/fd_path.h"  // files::Fd
#include "util/fs.h"        // os_error_text
#include "util/result.h"

namespace ombr {

using files::Fd;

class ChildProcess {
 public:
  // Starts `program` (looked up in PATH unless it holds a '/') with `args`.
  // Fails with the system's error text ("No such file or directory (os error 2)").
  static Result<std::unique_ptr<ChildProcess>> start(
      const std::string& program, const std::vector<std::string>& args,
      const std::map<std::string, std::string>& extra_env);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }
  // Non-blocking ends of the pipes: the child's stdin (write) and stdout (read).
  Fd& stdin_fd() { return m_stdin; }
  Fd& stdout_fd() { return m_stdout; }

  // How long a child gets between SIGTERM and SIGKILL.
  static constexpr std::chrono::milliseconds kGrace{1000};

 private:
  ChildProcess(pid_t pid, Fd in, Fd out)
      : m_pid(pid), m_stdin(std::move(in)), m_stdout(std::move(out)) {}
  pid_t m_pid;
  Fd m_stdin;
  Fd m_stdout;
};

}  // namespace ombr
