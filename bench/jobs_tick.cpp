// The scheduler with 1,000 enabled jobs in the list, none of them due: the cost
// of one tick (against copying the job list alone, the floor of a tick), the
// memory the idle scheduler thread adds, and the process's CPU time while the
// scheduler idles on its 30-second grid with 1,000 jobs and with none, read
// from /proc/self/stat.
//
//   bench_jobs_tick [SECONDS]   idle phase length per case (default 300)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "jobs/scheduler.h"

using namespace ombr;
using Steady = std::chrono::steady_clock;

namespace {

class NullSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};
class NoLoop final : public MainLoop {
 public:
  void post(std::function<void()> work) override { work(); }
};

// 1,000 jobs as the interface saves them, a mix of kinds, none due at `now`.
std::vector<ScheduledJob> make_jobs(size_t n, Instant now, Clock& clock) {
  LocalTime local = clock.to_local(now);
  std::vector<ScheduledJob> jobs;
  for (size_t i = 0; i < n; ++i) {
    ScheduledJob j;
    j.id = "job-" + std::to_string(i) + "-lq2x9k1";
    j.name = "Morning digest " + std::to_string(i);
    j.enabled = true;
    j.prompt = "Read the folder, summarise what changed and write a short report for me.";
    j.model = "llama3.2:3b";
    j.enabled_builtin_tools = {"list_files", "read_file", "write_file", "web_search"};
    j.created_at = Instant{now.secs - 86'400, 0};
    j.output_file = "/home/u/reports/digest.docx";
    uint32_t other_hour = (local.hour + 5) % 24;
    switch (i % 4) {
      case 0:
        j.schedule = ScheduleDaily{other_hour, 15};
        break;
      case 1:
        j.schedule = ScheduleWeekly{(local.weekday + 3) % 7, other_hour, 0};
        break;
      case 2:
        j.schedule = ScheduleInterval{6};
        j.last_run_at = Instant{now.secs - 3600, 0};
        break;
      default:
        j.schedule = ScheduleDaily{local.hour, local.minute};
        j.last_run_at = now;
        break;
    }
    jobs.push_back(std::move(j));
  }
  return jobs;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return -1;
}

// utime + stime of this process, in clock ticks.
long cpu_ticks() {
  std::ifstream in("/proc/self/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

struct Setup {
  AppState state;
  NullSink sink;
  NoLoop loop;
  App app{state, sink, system_clock(), loop};
};

double idle_cpu_ms(size_t jobs, int seconds) {
  Setup s;
  s.state.jobs.set(make_jobs(jobs, system_clock().now_utc(), system_clock()));
  JobRunner runner(s.app);
  long before = cpu_ticks();
  runner.start_scheduler();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long after = cpu_ticks();
  return double(after - before) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
  Setup s;
  Instant now = system_clock().now_utc();
  s.state.jobs.set(make_jobs(1000, now, system_clock()));

  // One tick's cost, and the floor: copying the list under its lock.
  JobRunner runner(s.app);
  constexpr int kReps = 2000;
  size_t started = 0;
  auto t0 = Steady::now();
  for (int i = 0; i < kReps; ++i) started += runner.tick();
  double tick_us = std::chrono::duration<double, std::micro>(Steady::now() - t0).count() / kReps;
  t0 = Steady::now();
  size_t sink = 0;
  for (int i = 0; i < kReps; ++i) sink += s.state.jobs.copy().size();
  double copy_us = std::chrono::duration<double, std::micro>(Steady::now() - t0).count() / kReps;
  std::printf("tick, 1000 enabled jobs, none due: %.1f us (goal < 1000 us); %zu started\n", tick_us,
              started);
  std::printf("copying the list alone:            %.1f us; tick / copy = %.2f\n", copy_us,
              tick_us / copy_us);

  long rss0 = rss_kib();
  runner.start_scheduler();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("idle scheduler thread: RSS %+ld KiB (%ld KiB with 1000 jobs in memory)\n",
              rss_kib() - rss0, rss_kib());

  double none = idle_cpu_ms(0, seconds);
  double thousand = idle_cpu_ms(1000, seconds);
  std::printf("CPU over %d s idle, 30 s ticks: no jobs %.0f ms, 1000 jobs %.0f ms (%zu)\n", seconds,
              none, thousand, sink % 2);
  return 0;
}
