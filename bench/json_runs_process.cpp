// Reading a run history as whole processes: `get_job_runs` through
// ombrevia-invoke (the real core on a data folder holding the history) against
// bench_json_runs_rapidjson (RapidJSON reads, walks and writes the same file),
// alternated, for 1,000 and 10,000 runs. Prints the median wall time, the
// spread and the peak memory (maxrss) of each, and this process's own resident
// memory when it starts them (a child's maxrss cannot be below it).
//   bench_json_runs_process [ROUNDS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "records/forms.h"
#include "run_history.h"
#include "util/fs.h"

using namespace ombr;
namespace fs = std::filesystem;

namespace {

struct Outcome {
  double ms = 0;
  long maxrss_kib = 0;
  bool ok = false;
};

// Runs argv with XDG_DATA_HOME set, stdout to `out_path`.
Outcome run(const std::vector<std::string>& argv, const std::string& data_home, const std::string& out_path) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Outcome o;
  o.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  o.maxrss_kib = ru.ru_maxrss;
  o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return o;
}

double self_rss_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Side {
  std::vector<double> ms;
  long maxrss = 0;
};

void print(const char* name, const Side& s) {
  auto [lo, hi] = std::minmax_element(s.ms.begin(), s.ms.end());
  std::printf("  %-28s median %7.1f ms (%.1f .. %.1f)  maxrss %6.1f MiB\n", name, median(s.ms), *lo, *hi,
              s.maxrss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
#ifndef OMBR_INVOKE_PATH
  std::fprintf(stderr, "configure with the tests (-DOMBR_BUILD_TESTS=ON) to build ombrevia-invoke\n");
  return 2;
#else
  int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  fs::path dir = fs::temp_directory_path() / ("ombr-json-runs-" + std::to_string(getpid()));
  fs::create_directories(dir / "ombrevia");
  std::string data_home = dir.string();
  std::string file = (dir / "ombrevia" / "job_runs.json").string();
  std::string out_a = (dir / "a.out").string(), out_b = (dir / "b.out").string();
  std::vector<std::string> ours = {OMBR_INVOKE_PATH, "get_job_runs", "{}"};
  std::vector<std::string> peer = {OMBR_RAPIDJSON_RUNS_PATH, file};
  int failed = 0;
  std::vector<double> medians_ours, medians_peer;
  for (size_t n : {size_t{1'000}, size_t{10'000}}) {
    double mib = 0;
    {
      std::string text = rec::to_pretty(make_runs(n));
      mib = text.size() / 1048576.0;
      if (!write_file_atomic(file, text)) return 1;
    }
    // Both must print the same reply.
    run(ours, data_home, out_a);
    run(peer, data_home, out_b);
    if (read_file_bytes(out_a) != read_file_bytes(out_b)) {
      std::fprintf(stderr, "the two replies differ for %zu runs\n", n);
      ++failed;
    }
    // A child's maxrss counts what it shared with this process between fork and
    // exec: give the history's memory back first.
    malloc_trim(0);
    Side a, b;
    for (int i = 0; i < rounds; ++i) {
      Outcome x = run(ours, data_home, out_a);
      Outcome y = run(peer, data_home, out_b);
      failed += !x.ok + !y.ok;
      a.ms.push_back(x.ms), b.ms.push_back(y.ms);
      a.maxrss = std::max(a.maxrss, x.maxrss_kib), b.maxrss = std::max(b.maxrss, y.maxrss_kib);
    }
    std::printf("%zu runs (%.1f MiB), %d alternated rounds:\n", n, mib, rounds);
    print("ombrevia-invoke get_job_runs", a);
    print("RapidJSON read, walk, write", b);
    std::printf("  (this process: %.1f MiB resident when starting them)\n", self_rss_mib());
    std::printf("  ours / RapidJSON: time %.2f, maxrss %.2f\n", median(a.ms) / median(b.ms),
                double(a.maxrss) / double(b.maxrss));
    medians_ours.push_back(median(a.ms)), medians_peer.push_back(median(b.ms));
  }
  std::printf("growth 1,000 -> 10,000 runs: ours %.1fx, RapidJSON %.1fx\n", medians_ours[1] / medians_ours[0],
              medians_peer[1] / medians_peer[0]);
  fs::remove_all(dir);
  return failed != 0;
#endif
}
