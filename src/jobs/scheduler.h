#pragma once
// Running jobs: the scheduler (a thread of its own that checks every enabled
// job's schedule every 30 seconds and runs the due jobs, a few at once on
// threads of their own, the others waiting their turn in the order they came
// due), run_job_now, and the recording of every finished run (history, the
// job's last_run_at, the job list saved, `job-run-done`).
//
// A job whose run is still going, or waiting its turn, is not taken up again:
// the scheduler passes it over and run_job_now answers "Job is already
// running" (a job still waiting is run by run_job_now at once, and leaves the
// line: it runs once). A waiting job runs as it stands when its turn comes, and
// not at all when it has been deleted, switched off or is no longer due by
// then. When the core goes (end_runs, or the runner's destruction) the runs
// still going leave no record, the waiting ones never start, and the MCP
// servers the runs started are ended. (When the whole app quits, the servers
// end with it: their processes die with their parent.)
#include <chrono>
#include <condition_variable>
#include <deque>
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
// Scheduled runs executing at once. A run mostly waits on the model server,
// which works on a request or a few at a time: more at once only adds threads
// and memory (2,000 jobs due together once took as many threads).
inline constexpr size_t kMaxScheduledRuns = 4;
inline constexpr std::string_view kJobNotFound = "Job not found";
inline constexpr std::string_view kJobAlreadyRunning = "Job is already running";
inline constexpr std::string_view kAppQuitting = "The app is quitting";

struct SchedulerOptions {
  std::chrono::milliseconds period = kSchedulerPeriod;  // tests shorten it
  size_t max_runs = kMaxScheduledRuns;                  // at least 1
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
  // every enabled, due job that is not running or waiting put in line, and
  // runs started while fewer than `max_runs` execute. Gives how many jobs were
  // taken up.
  size_t tick();

  // Runs the job with that id now (whatever its schedule or `enabled`), records
  // it and gives the run; fails with "Job not found", "Job is already running",
  // or the text of a failed append or save.
  Result<JobRun> run_job_now(const std::string& id);

  // The core is going: no run starts or is recorded from now on, and the MCP
  // servers of the runs still going are ended (a server in the middle of a
  // tool call when that call ends). Does not wait for the runs themselves.
  void end_runs();

  // Whether the job is running or waiting its turn.
  bool is_running(const std::string& id) const;
  // How many runs are going or waiting (scheduled ones and run_job_now).
  size_t runs_in_flight() const;
  // How many scheduled runs wait for their turn.
  size_t runs_waiting() const;

 private:
  // Marks the job as running and gives the run's connection set, or the text
  // of why it cannot start.
  Result<std::shared_ptr<JobConnections>> claim(const std::string& id);
  void release(const std::string& id, const std::shared_ptr<JobConnections>& connections);
  // A scheduled run waiting its turn, and the claim it holds.
  struct Waiting {
    ScheduledJob job;
    std::shared_ptr<JobConnections> connections;
  };
  // Takes a waiting job out of the line: its claim, or nullptr when it is not
  // waiting.
  std::shared_ptr<JobConnections> take_waiting(const std::string& id);
  // Starts workers for the waiting jobs while fewer than m_max_runs execute.
  void start_workers();
  // A worker: runs its first job, then the next waiting ones, until none waits.
  void work(Waiting first);
  void run_scheduled_job(ScheduledJob job, std::shared_ptr<JobConnections> connections);
  Result<JobRun> record_run(const ScheduledJob& job, JobExecution execution, bool scheduled);
  void scheduler_loop(std::chrono::milliseconds period);

  App& m_app;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;  // a run ended, or the scheduler is to stop
  std::set<std::string, std::less<>> m_running;
  std::set<std::shared_ptr<JobConnections>> m_connections;
  size_t m_in_flight = 0;
  std::deque<Waiting> m_waiting;
  size_t m_max_runs = kMaxScheduledRuns;
  size_t m_workers = 0;     // worker threads taking jobs from the line
  size_t m_exiting = 0;     // workers past their last job, still ending
  ThreadSet m_run_threads;  // the workers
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
