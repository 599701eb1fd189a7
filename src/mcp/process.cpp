#include "mcp/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace ombr {

namespace {

// Everything the forked child needs, prepared before the fork: after it only
// async-signal-safe calls are allowed.
struct SpawnPlan {
  std::vector<std::string> candidates;  // program paths to try in order
  std::vector<std::string> argv_store;
  std::vector<std::string> env_store;
};

struct Spawned {
  pid_t pid = -1;
  Fd in;   // the child's stdin, our write end
  Fd out;  // the child's stdout, our read end
  int error = 0;
};

[[noreturn]] void child_after_fork(const SpawnPlan& plan, char* const* argv, char* const* envp,
                                   int in_read, int out_write, int err_write, pid_t parent) {
  ::setpgid(0, 0);
  // Die with the app: the spawner thread lives as long as the process.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  // Ignored signals stay ignored across exec; the server gets the defaults.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int null_fd = ::open("/dev/null", O_RDWR);
  if (::dup2(in_read, 0) < 0 || ::dup2(out_write, 1) < 0 || null_fd < 0 || ::dup2(null_fd, 2) < 0) {
    int e = errno;
    (void)!::write(err_write, &e, sizeof e);
    ::_exit(127);
  }
  // Nothing else of the app's leaks into the server.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);

  int err = ENOENT;
  for (const auto& path : plan.candidates) {
    ::execve(path.c_str(), argv, envp);
    int e = errno;
    if (e == EACCES)
      err = e;  // keep looking, as a PATH search does, but remember it
    else if (e != ENOENT && e != ENOTDIR) {
      err = e;
      break;
    }
  }
  (void)!::write(err_write, &err, sizeof err);
  ::_exit(127);
}

Spawned fork_exec(const SpawnPlan& plan) {
  Spawned r;
  std::vector<char*> argv, envp;
  for (const auto& a : plan.argv_store) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : plan.env_store) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) < 0) return {.error = errno};
  Fd in_r(in_pipe[0]), in_w(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) < 0) return {.error = errno};
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) < 0) return {.error = errno};
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return {.error = errno};
  if (pid == 0)
    child_after_fork(plan, argv.data(), envp.data(), in_r.get(), out_w.get(), err_w.get(), parent);

  ::setpgid(pid, pid);  // also here, so the group exists whoever runs first
  in_r = Fd();
  out_w = Fd();
  err_w = Fd();
  int child_err = 0;
  ssize_t n;
  do n = ::read(err_r.get(), &child_err, sizeof child_err);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    ::waitpid(pid, nullptr, 0);
    return {.error = child_err};
  }
  ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(out_r.get(), F_SETFL, ::fcntl(out_r.get(), F_GETFL) | O_NONBLOCK);
  r.pid = pid;
  r.in = std::move(in_w);
  r.out = std::move(out_r);
  return r;
}

// The one thread that forks every child. PR_SET_PDEATHSIG fires when the thread
// that forked the child ends, so it must not be a command's short-lived thread.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* s = new Spawner();  // never destroyed: lives until the process ends
    return *s;
  }

  Spawned spawn(const SpawnPlan& plan) {
    std::packaged_task<Spawned()> task([&plan] { return fork_exec(plan); });
    auto result = task.get_future();
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(task));
    }
    m_cv.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    ::signal(SIGPIPE, SIG_IGN);
    std::thread([this] { run(); }).detach();
  }
  void run() {
    for (;;) {
      std::packaged_task<Spawned()> task;
      {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return !m_queue.empty(); });
        task = std::move(m_queue.front());
        m_queue.pop_front();
      }
      task();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::packaged_task<Spawned()>> m_queue;
};

bool has_nul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(
    const std::string& program, const std::vector<std::string>& args,
    const std::map<std::string, std::string>& extra_env) {
  SpawnPlan plan;
  // The app's environment, then each configured variable on top of it.
  std::map<std::string, std::string> env;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    auto [it, added] = env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    if (added) order.push_back(it->first);
  }
  for (const auto& [k, v] : extra_env) {
    if (k.empty() || k.find('=') != std::string::npos || has_nul(k) || has_nul(v))
      return fail(os_error_text(EINVAL));
    auto [it, added] = env.insert_or_assign(k, v);
    if (added) order.push_back(k);
  }
  for (const auto& k : order) plan.env_store.push_back(k + "=" + env[k]);

  if (program.empty() || has_nul(program))
    return fail(os_error_text(program.empty() ? ENOENT : EINVAL));
  plan.argv_store.push_back(program);
  for (const auto& a : args) {
    if (has_nul(a)) return fail(os_error_text(EINVAL));
    plan.argv_store.push_back(a);
  }

  if (program.find('/') != std::string::npos) {
    plan.candidates.push_back(program);
  } else {
    // The search path the child will have (a configured PATH counts).
    auto it = env.find("PATH");
    std::string_view path =
        it != env.end() ? std::string_view(it->second) : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(':', start);
      if (end == std::string_view::npos) end = path.size();
      std::string dir(path.substr(start, end - start));
      plan.candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
      start = end + 1;
    }
  }

  Spawned s = Spawner::instance().spawn(plan);
  if (s.error) return fail(os_error_text(s.error));
  return std::unique_ptr<ChildProcess>(new ChildProcess(s.pid, std::move(s.in), std::move(s.out)));
}

ChildProcess::~ChildProcess() {
  m_stdin = Fd();
  m_stdout = Fd();
  ::kill(-m_pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kGrace;
  bool reaped = false;
  while (!reaped) {
    pid_t r = ::waitpid(m_pid, nullptr, WNOHANG);
    if (r == m_pid || (r < 0 && errno != EINTR)) {
      reaped = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whatever is left of the group (the server's own children too) goes now.
  ::kill(-m_pid, SIGKILL);
  if (!reaped) {
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace ombr
