// Start-up time to first paint and idle memory of the desktop app against a
// bare WebKitGTK window, measured in the same run and the same way.
//
//   xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- build/bench/bench_shell_startup
//   [rounds]
//
// First paint: the first moment a pixel inside the page area shows the page's
// background colour (sampled from the X server every 2 ms). Memory: the
// proportional set size (PSS) of the whole process tree (the app and its web
// processes) after 3 s of idle (or the seconds given). Goals: memory within 1.15x, first paint
// within 1.2x of the bare window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<int> children_of(int root) {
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

long pss_kib(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with("Pss:")) return atol(line.c_str() + 4);
  return 0;
}

struct Sample {
  double paint_ms = -1;
  double pss_mib = 0;
  std::string breakdown;  // per process
};

std::string comm(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string c;
  std::getline(f, c);
  return c;
}

Sample measure(const char* binary, Display* dpy, int idle_s) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ombr-bench-XXXXXX").string();
  std::string home = mkdtemp(tmpl.data());
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    execl(binary, binary, nullptr);
    _exit(127);
  }
  Sample s;
  Window root = DefaultRootWindow(dpy);
  // Inside the page below any menu bar and toolbar, left of any centred content.
  const int x = 20, y = 200;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    XImage* img = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long px = img ? XGetPixel(img, 0, 0) & 0xffffff : 0;
    if (img) XDestroyImage(img);
    if (px == 0xf6f6f8 || px == 0x15161a) {
      s.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::seconds(idle_s));
  long kib = 0;
  for (int p : children_of(pid)) {
    long k = pss_kib(p);
    kib += k;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s%s %.1f", s.breakdown.empty() ? "" : ", ", comm(p).c_str(),
                  k / 1024.0);
    s.breakdown += buf;
  }
  s.pss_mib = kib / 1024.0;
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // web processes go
  std::system(("rm -rf " + home).c_str());
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 5;
  int idle_s = argc > 2 ? atoi(argv[2]) : 3;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "needs a display: run under xvfb-run -a dbus-run-session --\n");
    return 1;
  }
  std::vector<double> app_paint, bare_paint, app_mem, bare_mem;
  for (int i = 0; i < rounds; ++i) {
    // Alternate, so that caches warm both alike.
    Sample b = measure(OMBR_BARE_BINARY, dpy, idle_s);
    Sample a = measure(OMBR_APP_BINARY, dpy, idle_s);
    std::printf("round %d: app %.0f ms %.1f MiB | bare %.0f ms %.1f MiB\n", i + 1, a.paint_ms,
                a.pss_mib, b.paint_ms, b.pss_mib);
    std::printf("  app:  %s\n  bare: %s\n", a.breakdown.c_str(), b.breakdown.c_str());
    if (a.paint_ms < 0 || b.paint_ms < 0) {
      std::fprintf(stderr, "no first paint seen within 30 s\n");
      return 1;
    }
    app_paint.push_back(a.paint_ms);
    bare_paint.push_back(b.paint_ms);
    app_mem.push_back(a.pss_mib);
    bare_mem.push_back(b.pss_mib);
  }
  double ap = median(app_paint), bp = median(bare_paint), am = median(app_mem),
         bm = median(bare_mem);
  std::printf("first paint (median): app %.0f ms, bare %.0f ms, ratio %.2f (goal <= 1.20)\n", ap,
              bp, ap / bp);
  std::printf("idle PSS (median):    app %.1f MiB, bare %.1f MiB, ratio %.2f (goal <= 1.15)\n", am,
              bm, am / bm);
  XCloseDisplay(dpy);
  return 0;
}
