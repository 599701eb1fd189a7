#pragma once
// Running jobs: the scheduler (a thread of its own that checks every enabled
// job's schedule every 30 seconds and starts each due job on a thread of its
// own), run_job_now, and the recording of every finished run (history, the
// job's last_run_at, the job list saved, `job-run-done`).
//
// A job whose run is still going is not started again: the scheduler passes it
// over and run_job_now answers "Job is already running". When the core goes
// (end_runs, or the runner's destruction) the runs still going leave no record
// and the MCP servers they started are ended. (When the whole app quits, the
// servers end with it: their processes die with their parent.)
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "jobs/executor.h"
#include "records/types.h"
#include "util/result.h"
#include "util/thread_set.h"

namespace ombr {

struct App;

inline constexpr std::chrono::milliseconds kSchedulerPeriod{30'000};
inline constexpr std::string_view kJobNotFound = "Job not found";
inline constexpr std::string_view kJobAlreadyRunning = "Job is already running";
inline constexpr std::string_view kAppQuitting = "The app is quitting";

struct SchedulerOptions {
  std::chrono::milliseconds period = kSchedulerPeriod;  // tests shorten it
};

class JobRunner {
 public:
  explicit JobRunner(App& app);
  // Stops the scheduler, ends the runs' own MCP servers and waits for the runs
  // still going (they record nothing).
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Starts the scheduler thread: first check at once, then on a monotonic grid
  // of `period`; a late tick fires once and missed ones are skipped. Only the
  // first call starts anything.
  void start_scheduler(SchedulerOptions options = {});

  // One check of the scheduler: the UTC clock read once, the job list copied,
  // every enabled, due job that is not running started on a thread of its own.
  // Gives how many were started.
  size_t tick();

  // Runs the job with that id now (whatever its schedule or `enabled`), records
  // it and gives the run; fails with "Job not found", "Job is already running",
  // or the text of a failed append or save.
  Result<JobRun> run_job_now(const std::string& id);

  // The core is going: no run starts or is recorded from now on, and the MCP
  // servers of the runs still going are ended (a server in the middle of a
  // tool call when that call ends). Does not wait for the runs themselves.
  void end_runs();

  bool is_running(const std::string& id) const;
  // How many runs are going (scheduled ones and run_job_now).
  size_t runs_in_flight() const;

 private:
  // Marks the job as running and gives the run's connection set, or the text
  // of why it cannot start.
  Result<std::shared_ptr<JobConnections>> claim(const std::string& id);
  void release(const std::string& id, const std::shared_ptr<JobConnections>& connections);
  void run_scheduled_job(ScheduledJob job, std::shared_ptr<JobConnections> connections);
  Result<JobRun> record_run(const ScheduledJob& job, JobExecution execution, bool scheduled);
  void scheduler_loop(std::chrono::milliseconds period);

  App& m_app;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;  // a run ended, or the scheduler is to stop
  std::set<std::string, std::less<>> m_running;
  std::set<std::shared_ptr<JobConnections>> m_connections;
  size_t m_in_flight = 0;
  ThreadSet m_run_threads;  // the scheduled runs
  bool m_ending = false;
  bool m_stop_scheduler = false;
  std::thread m_scheduler;
};

// The app's runner (through App::jobs): starts its scheduler with the given
// period; nothing when the app has no runner.
void start_job_scheduler(App& app, SchedulerOptions options = {});
// The app's runner: end_runs(); nothing when the app has no runner.
void end_job_runs(App& app);

}  // namespace ombr
