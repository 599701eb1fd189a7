#include "mcp/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace ombr {

struct ChildRecord {
  pid_t pid = 0;
  std::string marker;  // "OMBREVIA_CHILD_TREE=<value>"
  bool reaped = false;
};

namespace {

constexpr std::string_view kTreeVariable = "OMBREVIA_CHILD_TREE";

// The children started here, each with its own record for as long as its
// handle lives. Reaping goes through reap_child so that the handle's thread and
// the reaper thread never both wait for one child; once reaped, a child's pid
// may name another process and is never signalled again.
struct Registry {
  std::mutex mutex;
  std::set<std::shared_ptr<ChildRecord>> live;             // every handle's record
  std::map<pid_t, std::shared_ptr<ChildRecord>> unreaped;  // by pid, until reaped
  std::condition_variable started;  // a child was added (wakes an idle reaper)
};
Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: the reaper uses it to the end
  return *r;
}

// Reaps the child when it has ended; true once it is reaped. Call with the
// registry's lock held.
bool reap_locked(ChildRecord& c) {
  if (c.reaped) return true;
  pid_t r;
  do r = ::waitpid(c.pid, nullptr, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == c.pid || (r < 0 && errno == ECHILD)) {
    c.reaped = true;
    registry().unreaped.erase(c.pid);
  }
  return c.reaped;
}
bool reap_child(ChildRecord& c) {
  std::lock_guard lock(registry().mutex);
  return reap_locked(c);
}
bool is_reaped(const ChildRecord& c) {
  std::lock_guard lock(registry().mutex);
  return c.reaped;
}
// Signals the child's group (its pid names it until the child is reaped).
void signal_group(ChildRecord& c, int sig) {
  std::lock_guard lock(registry().mutex);
  if (!reap_locked(c)) ::kill(-c.pid, sig);
}

// What /proc tells of one process.
struct ProcInfo {
  pid_t pid = 0;
  pid_t ppid = 0;
  char state = 0;
  unsigned long long start = 0;  // start time since boot, in clock ticks
};

// Read with read(2): a process that ends meanwhile makes the read fail, never
// throw.
std::string read_proc_file(const std::string& path, size_t cap) {
  std::string all;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return all;
  char buf[4096];
  ssize_t n;
  while (all.size() < cap && (n = ::read(fd, buf, sizeof buf)) > 0)
    all.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return all;
}

bool read_proc(pid_t pid, ProcInfo& out) {
  std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  // The command name may hold anything, blanks and parentheses too: the fields
  // start after its last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  // state, ppid, ... starttime is the 20th field after the name.
  if (fields.size() < 20 || fields[0].empty()) return false;
  out.pid = pid;
  out.state = fields[0][0];
  out.ppid = static_cast<pid_t>(std::strtol(std::string(fields[1]).c_str(), nullptr, 10));
  out.start = std::strtoull(std::string(fields[19]).c_str(), nullptr, 10);
  return true;
}

std::vector<ProcInfo> all_processes() {
  std::vector<ProcInfo> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end;
    long pid = std::strtol(e->d_name, &end, 10);
    ProcInfo info;
    if (!*end && pid > 0 && read_proc(static_cast<pid_t>(pid), info)) out.push_back(info);
  }
  ::closedir(d);
  return out;
}

// True when the process's environment holds `entry` ("NAME=value") whole.
bool environment_holds(pid_t pid, std::string_view entry) {
  std::string env = read_proc_file("/proc/" + std::to_string(pid) + "/environ", size_t{4} << 20);
  for (size_t at = 0; at < env.size();) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    if (std::string_view(env).substr(at, end - at) == entry) return true;
    at = end + 1;
  }
  return false;
}

// The live and ended processes of a child's tree, the child itself left out:
// every process whose parent links lead to the child (none when `root` is 0),
// and every adopted child of this process that carries the tree's variable,
// with its own descendants.
std::vector<ProcInfo> tree_of(pid_t root, std::string_view marker) {
  std::vector<ProcInfo> procs = all_processes();
  std::map<pid_t, std::vector<size_t>> children;
  for (size_t i = 0; i < procs.size(); ++i) children[procs[i].ppid].push_back(i);
  pid_t self = ::getpid();
  std::vector<pid_t> queue;
  if (root > 0) queue.push_back(root);  // 0 would be the kernel's own tree
  for (const ProcInfo& p : procs) {
    if (p.ppid != self || p.pid == root || p.state == 'Z') continue;
    bool other_child;
    {
      std::lock_guard lock(registry().mutex);
      other_child = registry().unreaped.contains(p.pid);
    }
    if (!other_child && environment_holds(p.pid, marker)) queue.push_back(p.pid);
  }
  std::vector<ProcInfo> out;
  std::set<pid_t> seen(queue.begin(), queue.end());
  for (size_t q = 0; q < queue.size(); ++q) {
    if (queue[q] != root)
      for (const ProcInfo& p : procs)
        if (p.pid == queue[q]) out.push_back(p);
    for (size_t i : children[queue[q]])
      if (seen.insert(procs[i].pid).second) queue.push_back(procs[i].pid);
  }
  return out;
}

// Signals the process seen as `p`, unless its pid now names another process.
void signal_process(const ProcInfo& p, int sig) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
  if (fd < 0) return;
  ProcInfo now;
  // The pidfd holds the process: checked once it is held, the start time
  // cannot belong to a newcomer that took a freed pid.
  if (read_proc(p.pid, now) && now.start == p.start)
    ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
  ::close(fd);
}

// Ends the trees of children: SIGTERM to each child, its group and its tree, a
// grace for the children to end, then SIGKILL to whatever of the trees still
// lives, again until none does (a process may fork while it is being ended).
// The children are reaped; so are the adopted members, which no one else waits
// for.
void end_trees(const std::vector<std::shared_ptr<ChildRecord>>& children,
               std::chrono::milliseconds grace) {
  std::vector<std::vector<ProcInfo>> members(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    ChildRecord& c = *children[i];
    members[i] = tree_of(c.pid, c.marker);
    signal_group(c, SIGTERM);
    for (const ProcInfo& m : members[i]) signal_process(m, SIGTERM);
  }
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    bool all_ended = true;
    for (const auto& c : children) all_ended = reap_child(*c) && all_ended;
    if (all_ended || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_t self = ::getpid();
  for (size_t i = 0; i < children.size(); ++i) {
    ChildRecord& c = *children[i];
    std::vector<ProcInfo> killed;
    for (int round = 0; round < 1000; ++round) {
      signal_group(c, SIGKILL);
      // A reaped child's pid is not its own any more: only its tree's
      // variable and the members seen before lead to what is left of it.
      std::vector<ProcInfo> now = tree_of(is_reaped(c) ? 0 : c.pid, c.marker);
      // What was seen before and still runs counts too: a member whose parent
      // ended between two looks is found again either way.
      for (const ProcInfo& m : members[i])
        if (std::none_of(now.begin(), now.end(),
                         [&](const ProcInfo& n) { return n.pid == m.pid; })) {
          ProcInfo again;
          if (read_proc(m.pid, again) && again.start == m.start) now.push_back(again);
        }
      members[i] = now;
      bool live = false;
      for (const ProcInfo& m : now)
        if (m.state != 'Z' && m.state != 'X') {
          live = true;
          signal_process(m, SIGKILL);
          killed.push_back(m);
        }
      if (!live) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (!reap_child(c)) {
      signal_group(c, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Adopted members that ended are this process's children: reaped here.
    for (const ProcInfo& m : killed) {
      ProcInfo now;
      if (read_proc(m.pid, now) && now.start == m.start && now.ppid == self && now.state == 'Z')
        ::waitpid(m.pid, nullptr, WNOHANG);
    }
  }
}

// The reaper of adopted orphans: sleeps in waitid until a child has ended,
// reaps the children started here at once and others that no one has reaped
// after a grace (an orphan whose parent ended, a program GLib started with a
// double fork). A child that GLib or a command waits for is theirs to reap.
constexpr std::chrono::milliseconds kOrphanGrace{2000};

[[noreturn]] void reap_orphans() {
  pid_t self = ::getpid();
  std::map<pid_t, std::chrono::steady_clock::time_point> waiting;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) < 0) {
      if (errno == ECHILD) {
        std::unique_lock lock(registry().mutex);
        registry().started.wait_for(lock, std::chrono::seconds(1));
      }
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    bool pending = false;
    std::map<pid_t, std::chrono::steady_clock::time_point> still;
    for (const ProcInfo& p : all_processes()) {
      if (p.ppid != self || p.state != 'Z') continue;
      {
        std::lock_guard lock(registry().mutex);
        auto ours = registry().unreaped.find(p.pid);
        if (ours != registry().unreaped.end()) {
          reap_locked(*ours->second);
          continue;
        }
      }
      auto seen = waiting.find(p.pid);
      auto since = seen == waiting.end() ? now : seen->second;
      if (now - since >= kOrphanGrace) {
        ::waitpid(p.pid, nullptr, WNOHANG);
      } else {
        still[p.pid] = since;
        pending = true;
      }
    }
    waiting.swap(still);
    // waitid keeps answering while a zombie waits for its reaper: look again
    // a little later rather than at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(pending ? 100 : 10));
  }
}

// Everything the forked child needs, prepared before the fork: after it only
// async-signal-safe calls are allowed.
struct SpawnPlan {
  std::vector<std::string> candidates;  // program paths to try in order
  std::vector<std::string> argv_store;
  std::vector<std::string> env_store;
  std::string marker;  // the tree's variable, also in env_store
};

struct Spawned {
  pid_t pid = -1;
  std::shared_ptr<ChildRecord> record;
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
  pid_t pid;
  {
    // Known as a child of ours before the reaper can see it end.
    std::lock_guard lock(registry().mutex);
    pid = ::fork();
    if (pid < 0) return {.error = errno};
    if (pid == 0)
      child_after_fork(plan, argv.data(), envp.data(), in_r.get(), out_w.get(), err_w.get(),
                       parent);
    r.record = std::make_shared<ChildRecord>(ChildRecord{pid, plan.marker});
    registry().live.insert(r.record);
    registry().unreaped[pid] = r.record;
  }
  registry().started.notify_all();

  ::setpgid(pid, pid);  // also here, so the group exists whoever runs first
  in_r = Fd();
  out_w = Fd();
  err_w = Fd();
  int child_err = 0;
  ssize_t n;
  do n = ::read(err_r.get(), &child_err, sizeof child_err);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    while (!reap_child(*r.record)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(registry().mutex);
    registry().live.erase(r.record);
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
  // The tree's variable, which every descendant inherits unless it clears its
  // environment: a random value of this child's own.
  unsigned char random[16];
  if (::getrandom(random, sizeof random, 0) != sizeof random) return fail(os_error_text(errno));
  std::string value;
  for (unsigned char c : random) value += fmt::format("{:02x}", c);
  std::string tree_name(kTreeVariable);
  auto [tree_it, tree_added] = env.insert_or_assign(tree_name, value);
  if (tree_added) order.push_back(tree_name);
  plan.marker = tree_name + "=" + value;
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
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(s.pid, std::move(s.record), std::move(s.in), std::move(s.out)));
}

ChildProcess::~ChildProcess() {
  m_stdin = Fd();
  m_stdout = Fd();
  end_trees({m_record}, kGrace);
  std::lock_guard lock(registry().mutex);
  registry().live.erase(m_record);
}

Status become_child_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return fail(os_error_text(errno));
  static std::once_flag once;
  std::call_once(once, [] { std::thread(reap_orphans).detach(); });
  return {};
}

void end_all_child_trees() {
  std::vector<std::shared_ptr<ChildRecord>> children;
  {
    std::lock_guard lock(registry().mutex);
    children.assign(registry().live.begin(), registry().live.end());
  }
  end_trees(children, ChildProcess::kGrace);
}

}  // namespace ombr
