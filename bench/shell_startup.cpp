// Start-up time to first paint and idle memory of the desktop app against a
// bare WebKitGTK window, measured in the same run and the same way, with the
// app's frame as a static page (no script) beside them as the lower bound.
//
//   xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- build/bench/bench_shell_startup
//     [rounds [idle seconds]] [--mode=shipped|other|both] [--page=NAME=URL]... [--app-env=K=V]...
//     [--app=NAME=PATH]... [--mappings=N]
//
// Modes: "shipped" runs everything as the app ships: WebKit's own compositing
// choice with the page's tiles painted on the CPU, which the app asks for
// (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 unless the environment already sets it:
// run with 0 to see WebKit's GPU painting); "other" forces
// WEBKIT_DISABLE_COMPOSITING_MODE=1. --page adds a bare
// window showing URL (the interface-runtime comparison); --app-env adds a run
// of the app with that variable set (e.g. JSC_useJIT=false); --app adds another
// build of the app (e.g. the interface on another runtime). --mappings=N prints,
// for each process of the first round, the N mapping names (a file's mappings
// together, anonymous memory by its kind) that add the most pages to the tree
// figure, with their PSS and USS, to see where a difference lies.
//
// First paint: the first moment a pixel inside the page area shows the page's
// background colour (sampled from the X server every 2 ms; the interface's is
// read from ui/src/styles.css). Memory, after the
// idle time, summed over the process tree (the program and its web processes):
//   PSS   proportional set size; moves with whatever else maps the same pages
//   USS   pages no other process maps (private clean + private dirty)
//   tree  distinct physical pages mapped by the tree, each counted once: the
//         tree's own footprint, whatever other processes on the machine do
//         (needs root to read page frame numbers; 0 otherwise)
// Goals, in the shipped mode: idle memory within 1.10x, first paint within
// 1.2x of the bare window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The page backgrounds that mark a first paint: the bare window's and the
// runtime pages' (light and dark), and the interface's own, read from its
// stylesheet (its --bg custom properties).
std::vector<unsigned long> g_page_colours{0xf6f6f8, 0x15161a};

void add_interface_colours(const char* stylesheet) {
  std::ifstream f(stylesheet);
  std::stringstream text;
  text << f.rdbuf();
  std::string css = text.str();
  for (size_t at = css.find("--bg:"); at != std::string::npos; at = css.find("--bg:", at + 1)) {
    size_t hash = css.find('#', at);
    if (hash == std::string::npos || hash > at + 12) continue;
    g_page_colours.push_back(std::strtoul(css.substr(hash + 1, 6).c_str(), nullptr, 16));
  }
}

std::vector<int> tree_of(int root) {
  std::vector<int> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
      int pid = atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
      std::string stat;
      std::getline(f, stat);
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      int ppid;
      rest >> state >> ppid;
      if (ppid == tree[i]) tree.push_back(pid);
    }
    closedir(d);
  }
  return tree;
}

struct Mem {
  long pss_kib = 0, uss_kib = 0;
};

Mem rollup(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Mem m;
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with("Pss:")) m.pss_kib = atol(line.c_str() + 4);
    if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
      m.uss_kib += atol(line.c_str() + line.find(':') + 1);
  }
  return m;
}

// Per mapping name (a file's mappings together, anonymous memory by its kind):
// PSS, USS and the pages it added to the tree (KiB).
struct Use {
  long pss = 0, uss = 0, fresh = 0;
};
using Uses = std::vector<std::pair<std::string, Use>>;

// Adds the page frames of every resident page of the process to `frames`, and
// what each mapping name of the process holds to `uses`.
void add_frames(int pid, std::unordered_set<uint64_t>& frames, Uses& uses) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  int pagemap = open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY);
  if (pagemap < 0) return;
  const long page = sysconf(_SC_PAGESIZE);
  std::string line;
  uint64_t start = 0, end = 0;
  std::vector<uint64_t> entries;
  Use* use = nullptr;
  while (std::getline(smaps, line)) {
    uint64_t a, b;
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " ", &a, &b) == 2 &&
        line.find(':') > line.find(' ')) {
      start = a, end = b;
      // address perms offset dev inode [name]
      std::istringstream f(line);
      std::string range, perms, offset, dev, inode, name;
      f >> range >> perms >> offset >> dev >> inode;
      std::getline(f >> std::ws, name);
      if (name.empty()) name = "[anon " + perms + "]";
      if (auto slash = name.rfind('/'); slash != std::string::npos && name[0] == '/')
        name = name.substr(slash + 1);
      auto it = std::find_if(uses.begin(), uses.end(), [&](auto& u) { return u.first == name; });
      use = &(it == uses.end() ? uses.emplace_back(name, Use{}) : *it).second;
      continue;
    }
    if (!use) continue;
    if (line.starts_with("Pss:")) use->pss += atol(line.c_str() + 4);
    if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
      use->uss += atol(line.c_str() + line.find(':') + 1);
    // Only mappings with resident pages: WebKit reserves tens of GiB of
    // address space that holds nothing.
    if (!line.starts_with("Rss:") || atol(line.c_str() + 4) == 0) continue;
    entries.resize((end - start) / page);
    ssize_t got = pread(pagemap, entries.data(), entries.size() * 8, off_t(start / page * 8));
    for (ssize_t i = 0; i < got / 8; ++i)
      if (entries[i] >> 63 & 1 && frames.insert(entries[i] & ((uint64_t(1) << 55) - 1)).second)
        use->fresh += page / 1024;
  }
  close(pagemap);
}

// The `top` mapping names that added the most pages to the tree.
std::string largest(Uses uses, int top) {
  std::sort(uses.begin(), uses.end(),
            [](const auto& x, const auto& y) { return x.second.fresh > y.second.fresh; });
  std::string out;
  for (int i = 0; i < top && i < int(uses.size()); ++i) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "      %8.1f %8.1f %8.1f  %s\n", uses[i].second.fresh / 1024.0,
                  uses[i].second.pss / 1024.0, uses[i].second.uss / 1024.0, uses[i].first.c_str());
    out += buf;
  }
  return out;
}

std::string comm(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string c;
  std::getline(f, c);
  return c;
}

struct Subject {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> env;  // K=V
};

struct Sample {
  double paint_ms = -1;
  double pss = 0, uss = 0, tree = 0;  // MiB
  std::string breakdown;              // per process
  std::string title;                  // the last page title the bare window printed
  std::string mappings;               // per process, its largest mappings
};

Sample measure(const Subject& subject, bool shipped, Display* dpy, int idle_s, int top) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ombr-bench-XXXXXX").string();
  std::string home = mkdtemp(tmpl.data());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) std::abort();
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    if (shipped) {
      unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
      setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);  // as apply_webkit_defaults() does
    } else
      setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    for (const std::string& kv : subject.env) putenv(strdup(kv.c_str()));
    std::vector<char*> args;
    for (const std::string& a : subject.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  Sample s;
  Window root = DefaultRootWindow(dpy);
  // Inside the page below any menu bar and toolbar, left of any centred content.
  const int x = 20, y = 200;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    XImage* img = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long px = img ? XGetPixel(img, 0, 0) & 0xffffff : 0;
    if (img) XDestroyImage(img);
    if (std::find(g_page_colours.begin(), g_page_colours.end(), px) != g_page_colours.end()) {
      s.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::seconds(idle_s));
  long pss = 0, uss = 0;
  std::unordered_set<uint64_t> frames;
  for (int p : tree_of(pid)) {
    Mem m = rollup(p);
    pss += m.pss_kib;
    uss += m.uss_kib;
    Uses uses;
    add_frames(p, frames, uses);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s%s %.1f/%.1f", s.breakdown.empty() ? "" : ", ",
                  comm(p).c_str(), m.pss_kib / 1024.0, m.uss_kib / 1024.0);
    s.breakdown += buf;
    if (top > 0) {
      std::snprintf(buf, sizeof buf, "    %s %d, largest mappings (tree, PSS, USS MiB):\n",
                    comm(p).c_str(), p);
      s.mappings += buf + largest(uses, top);
    }
  }
  // Frame 0 is what an unprivileged reader sees for every page.
  frames.erase(0);
  s.pss = pss / 1024.0;
  s.uss = uss / 1024.0;
  s.tree = double(frames.size()) * sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
  std::string text;
  char buf[4096];
  pollfd pfd{out[0], POLLIN, 0};
  while (poll(&pfd, 1, 0) > 0) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  close(out[0]);
  if (size_t at = text.rfind("title: "); at != std::string::npos)
    s.title = text.substr(at + 7, text.find('\n', at) - at - 7);
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // web processes go
  std::filesystem::remove_all(home);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Series {
  std::vector<double> paint, pss, uss, tree;
};

int run_mode(bool shipped, const std::vector<Subject>& subjects, Display* dpy, int rounds,
             int idle_s, int top) {
  const char* painting = getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  std::printf("== %s mode%s%s ==\n", shipped ? "shipped" : "other",
              shipped ? " (WebKit's own compositing choice, tiles painted on the "
                      : " (WEBKIT_DISABLE_COMPOSITING_MODE=1)",
              !shipped                                        ? ""
              : (painting && std::strcmp(painting, "0") == 0) ? "GPU)"
                                                              : "CPU)");
  std::vector<Series> series(subjects.size());
  for (int r = 0; r < rounds; ++r) {
    // Alternate, so that caches warm all alike.
    for (size_t i = 0; i < subjects.size(); ++i) {
      Sample s = measure(subjects[i], shipped, dpy, idle_s, r == 0 ? top : 0);
      std::printf("round %d %-10s %5.0f ms  PSS %6.1f  USS %6.1f  tree %6.1f MiB%s%s\n", r + 1,
                  subjects[i].name.c_str(), s.paint_ms, s.pss, s.uss, s.tree,
                  s.title.empty() ? "" : "  title: ", s.title.c_str());
      std::printf("    PSS/USS: %s\n%s", s.breakdown.c_str(), s.mappings.c_str());
      if (s.paint_ms < 0) {
        std::fprintf(stderr, "%s: no first paint seen within 30 s\n", subjects[i].name.c_str());
        return 1;
      }
      series[i].paint.push_back(s.paint_ms);
      series[i].pss.push_back(s.pss);
      series[i].uss.push_back(s.uss);
      series[i].tree.push_back(s.tree);
    }
  }
  // subjects[0] is the bare window, the reference of every ratio.
  const Series& ref = series[0];
  double rp = median(ref.paint), rpss = median(ref.pss), russ = median(ref.uss),
         rtree = median(ref.tree);
  std::printf("medians of %d rounds, ratio to bare in brackets:\n", rounds);
  std::printf("  %-10s %14s %18s %18s %18s\n", "", "first paint", "PSS MiB", "USS MiB", "tree MiB");
  for (size_t i = 0; i < subjects.size(); ++i) {
    const Series& s = series[i];
    double p = median(s.paint), pss = median(s.pss), uss = median(s.uss), tree = median(s.tree);
    std::printf("  %-10s %6.0f (%4.2fx) %9.1f (%4.2fx) %9.1f (%4.2fx) %9.1f (%4.2fx)\n",
                subjects[i].name.c_str(), p, p / rp, pss, pss / rpss, uss, uss / russ, tree,
                rtree > 0 ? tree / rtree : 0);
  }
  if (shipped)
    std::printf("goals (app, shipped mode): first paint <= 1.20x, idle memory <= 1.10x\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3, idle_s = 3, positional = 0, top = 0;
  std::string mode = "both";
  std::vector<Subject> subjects{
      {"bare", {OMBR_BARE_BINARY}, {}},
      {"static", {OMBR_BARE_BINARY, "file://" OMBR_STATIC_PAGE}, {}},
      {"app", {OMBR_APP_BINARY}, {}},
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--mode=")) {
      mode = a.substr(7);
    } else if (a.starts_with("--page=") && a.find('=', 7) != std::string::npos) {
      size_t eq = a.find('=', 7);
      subjects.push_back({a.substr(7, eq - 7), {OMBR_BARE_BINARY, a.substr(eq + 1)}, {}});
    } else if (a.starts_with("--app=") && a.find('=', 6) != std::string::npos) {
      size_t eq = a.find('=', 6);
      subjects.push_back({a.substr(6, eq - 6), {a.substr(eq + 1)}, {}});
    } else if (a.starts_with("--app-env=")) {
      subjects.push_back({"app " + a.substr(10), {OMBR_APP_BINARY}, {a.substr(10)}});
    } else if (a.starts_with("--mappings=")) {
      top = atoi(a.c_str() + 11);
    } else if (!a.starts_with("--") && positional < 2) {
      (positional++ == 0 ? rounds : idle_s) = atoi(a.c_str());
    } else {
      std::fprintf(stderr,
                   "usage: %s [rounds [idle seconds]] [--mode=shipped|other|both] "
                   "[--page=NAME=URL]... [--app-env=K=V]... [--app=NAME=PATH]... [--mappings=N]\n",
                   argv[0]);
      return 2;
    }
  }
  add_interface_colours(OMBR_UI_STYLES);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "needs a display: run under xvfb-run -a dbus-run-session --\n");
    return 1;
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("load average at start: %.2f %.2f %.2f (%ld CPUs)\n", load[0], load[1], load[2],
              sysconf(_SC_NPROCESSORS_ONLN));
  int status = 0;
  if (mode == "shipped" || mode == "both")
    status |= run_mode(true, subjects, dpy, rounds, idle_s, top);
  if (mode == "other" || mode == "both")
    status |= run_mode(false, subjects, dpy, rounds, idle_s, top);
  getloadavg(load, 3);
  std::printf("load average at end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  XCloseDisplay(dpy);
  return status;
}
