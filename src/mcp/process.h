#pragma once
// A child process spoken to over pipes: argv without a shell, the app's
// environment plus extra variables, stdin and stdout as pipes (the parent's ends
// close on exec), stderr to /dev/null, in a process group of its own.
//
// Every child is forked from one long-lived thread and asks the kernel to kill
// it when that thread's process dies (PR_SET_PDEATHSIG), so no server outlives
// the app, also when the app is ended by a signal. Destroying the handle closes
// the pipes and ends the child's whole tree: SIGTERM to the child, its group and
// every process started under it, SIGKILL to what is left after a short grace,
// and reaps the child. SIGPIPE is ignored in the app from the first start on, so
// a write to a closed pipe is an error (EPIPE), not the app's end.
//
// The tree of a child: the processes whose parent links lead to it, and those
// that left it when their parent ended (a daemon's double fork, a server that
// quit). Those are re-parented to the app once it is the reaper of its
// descendants (become_child_subreaper) and are told apart by a variable that
// each child's environment carries (OMBREVIA_CHILD_TREE, a random value of its
// own) and its descendants inherit. A descendant that empties its environment
// and loses its parent is out of reach; so is everything once the app itself
// is killed with SIGKILL. Processes the app did not start are never signalled.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/fd.h"
#include "util/fs.h"  // os_error_text
#include "util/result.h"

namespace ombr {

// Makes this process the reaper of its orphaned descendants
// (PR_SET_CHILD_SUBREAPER) and starts the thread that reaps those adopted ones
// nobody else waits for (after a grace in which their own waiter, GLib's for
// the processes it starts, gets them first). Called once at start, before any
// child is started.
Status become_child_subreaper();

// Ends the trees of every child process still running (the app's end); the
// handles stay valid.
void end_all_child_trees();

struct ChildRecord;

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
  ChildProcess(pid_t pid, std::shared_ptr<ChildRecord> record, Fd in, Fd out)
      : m_pid(pid), m_record(std::move(record)), m_stdin(std::move(in)), m_stdout(std::move(out)) {}
  pid_t m_pid;
  std::shared_ptr<ChildRecord> m_record;  // its tree's variable, whether it is reaped
  Fd m_stdin;
  Fd m_stdout;
};

}  // namespace ombr
