#include "jobs/scheduler.h"

#include <algorithm>
#include <system_error>

#include "core/app.h"
#include "core/tray_tooltip.h"
#include "jobs/due.h"
#include "jobs/job_files.h"
#include "records/forms.h"
#include "util/clock_id.h"

namespace ombr {

JobRunner::JobRunner(App& app) : m_app(app) {}

JobRunner::~JobRunner() {
  {
    std::lock_guard lock(m_mutex);
    m_stop_scheduler = true;
  }
  m_cv.notify_all();
  if (m_scheduler.joinable()) m_scheduler.join();
  end_runs();
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] { return m_in_flight == 0 && m_workers == 0 && m_exiting == 0; });
  lock.unlock();
  m_run_threads.join_done();
}

void JobRunner::start_scheduler(SchedulerOptions options) {
  std::lock_guard lock(m_mutex);
  if (m_scheduler.joinable() || m_stop_scheduler || m_ending) return;
  auto period = std::max(options.period, std::chrono::milliseconds(1));
  m_max_runs = std::max<size_t>(options.max_runs, 1);
  m_scheduler = std::thread([this, period] { scheduler_loop(period); });
}

void JobRunner::scheduler_loop(std::chrono::milliseconds period) {
  MonotonicClock& clock = m_app.clock;
  const auto first = clock.monotonic();
  auto next = first;  // the first check happens at once
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (clock.wait_until(lock, m_cv, next, [&] { return m_stop_scheduler; })) return;
    lock.unlock();
    tick();
    lock.lock();
    // The next point of the grid after now: a late tick has fired once, and the
    // ticks it missed are not made up.
    auto since_first = clock.monotonic() - first;
    next = first + (since_first / period + 1) * period;
  }
}

size_t JobRunner::tick() {
  m_run_threads.join_done();
  Instant now = m_app.clock.now_utc();
  std::vector<ScheduledJob> jobs = m_app.state.jobs.copy();
  size_t taken = 0;
  for (ScheduledJob& job : jobs) {
    if (!job.enabled || !schedule_is_due(job.schedule, job.last_run_at, now, m_app.clock)) continue;
    // A run still going (or waiting) keeps its job from being taken up again:
    // last_run_at is set only when a run ends, so the job stays due until then.
    auto connections = claim(job.id);
    if (!connections) continue;
    std::lock_guard lock(m_mutex);
    m_waiting.push_back({std::move(job), std::move(*connections)});
    ++taken;
  }
  start_workers();
  return taken;
}

void JobRunner::start_workers() {
  for (;;) {
    Waiting first;
    {
      std::lock_guard lock(m_mutex);
      if (m_ending || m_waiting.empty() || m_workers >= m_max_runs) return;
      first = std::move(m_waiting.front());
      m_waiting.pop_front();
      ++m_workers;
    }
    auto shared = std::make_shared<Waiting>(std::move(first));
    try {
      m_run_threads.start([this, shared] { work(std::move(*shared)); });
    } catch (const std::system_error&) {
      // No thread to be had now: the job keeps its place, first in line, and
      // the next tick tries again.
      std::lock_guard lock(m_mutex);
      --m_workers;
      m_waiting.push_front(std::move(*shared));
      return;
    }
  }
}

void JobRunner::work(Waiting first) {
  Waiting current = std::move(first);
  for (;;) {
    run_scheduled_job(std::move(current.job), std::move(current.connections));
    std::lock_guard lock(m_mutex);
    if (m_ending || m_waiting.empty()) {
      --m_workers;
      ++m_exiting;
      break;
    }
    current = std::move(m_waiting.front());
    m_waiting.pop_front();
  }
  // Filed for joining before the runner hears that this worker ended: the
  // runner may go as soon as it has.
  m_run_threads.done();
  std::lock_guard lock(m_mutex);
  --m_exiting;
  m_cv.notify_all();
}

Result<std::shared_ptr<JobConnections>> JobRunner::claim(const std::string& id) {
  std::lock_guard lock(m_mutex);
  if (m_ending) return fail(std::string(kAppQuitting));
  if (m_running.contains(id)) return fail(std::string(kJobAlreadyRunning));
  m_running.insert(id);
  ++m_in_flight;
  auto connections = std::make_shared<JobConnections>();
  m_connections.insert(connections);
  return connections;
}

void JobRunner::release(const std::string& id, const std::shared_ptr<JobConnections>& connections) {
  std::lock_guard lock(m_mutex);
  m_running.erase(id);
  m_connections.erase(connections);
  --m_in_flight;
  // Notified under the lock: a destructor waiting for the last run may free
  // the runner as soon as it has the lock again.
  m_cv.notify_all();
}

void JobRunner::run_scheduled_job(ScheduledJob queued,
                                  std::shared_ptr<JobConnections> connections) {
  // The job as it stands now: while it waited its turn, the user may have
  // changed it, switched it off or deleted it.
  auto job = m_app.state.jobs.with([&](const std::vector<ScheduledJob>& jobs) {
    auto it = std::find_if(jobs.begin(), jobs.end(),
                           [&](const ScheduledJob& j) { return j.id == queued.id; });
    return it == jobs.end() ? std::nullopt : std::optional<ScheduledJob>(*it);
  });
  if (!job || !job->enabled ||
      !schedule_is_due(job->schedule, job->last_run_at, m_app.clock.now_utc(), m_app.clock))
    return release(queued.id, connections);
  JobExecution execution = execute_job(*job, m_app, connections);
  bool ending = [&] {
    std::lock_guard lock(m_mutex);
    return m_ending;
  }();
  // Failures of the append and of the save are not the run's: the run is
  // announced all the same.
  if (!ending) (void)record_run(*job, std::move(execution), true);
  release(job->id, connections);
}

std::shared_ptr<JobConnections> JobRunner::take_waiting(const std::string& id) {
  std::lock_guard lock(m_mutex);
  auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                         [&](const Waiting& w) { return w.job.id == id; });
  if (it == m_waiting.end()) return nullptr;
  auto connections = std::move(it->connections);
  m_waiting.erase(it);
  return connections;
}

Result<JobRun> JobRunner::run_job_now(const std::string& id) {
  auto job = m_app.state.jobs.with([&](const std::vector<ScheduledJob>& jobs) {
    auto it =
        std::find_if(jobs.begin(), jobs.end(), [&](const ScheduledJob& j) { return j.id == id; });
    return it == jobs.end() ? std::nullopt : std::optional<ScheduledJob>(*it);
  });
  if (!job) return fail(std::string(kJobNotFound));
  // A scheduled run still waiting its turn is this run: it leaves the line.
  auto connections = take_waiting(job->id);
  if (!connections) connections = TRY(claim(job->id));
  struct Release {
    JobRunner* self;
    const std::string& id;
    const std::shared_ptr<JobConnections>& c;
    ~Release() { self->release(id, c); }
  } release_at_end{this, job->id, connections};

  JobExecution execution = execute_job(*job, m_app, connections);
  {
    std::lock_guard lock(m_mutex);
    if (m_ending) return fail(std::string(kAppQuitting));
  }
  return record_run(*job, std::move(execution), false);
}

Result<JobRun> JobRunner::record_run(const ScheduledJob& job, JobExecution execution,
                                     bool scheduled) {
  JobRun run;
  run.finished_at = m_app.clock.now_utc();
  run.started_at = execution.started_at;
  run.duration_ms = millis_between(run.started_at, run.finished_at);
  run.id = new_clock_id();
  run.job_id = job.id;
  run.job_name = job.name;
  run.status = execution.error ? RunStatus::Error : RunStatus::Success;
  run.output = std::move(execution.output);
  run.error = std::move(execution.error);
  run.trace = std::move(execution.trace);
  run.profile_name = job.profile_name;

  if (auto appended = append_job_run(m_app, run); !appended && !scheduled)
    return fail(appended.error());
  // The job's last run is stamped after the append, and the list saved under
  // the job file's lock, so no other save can leave an older list behind.
  auto saved = commit_jobs(m_app, [&](std::vector<ScheduledJob>& jobs) {
    auto it = std::find_if(jobs.begin(), jobs.end(),
                           [&](const ScheduledJob& j) { return j.id == run.job_id; });
    if (it != jobs.end()) it->last_run_at = m_app.clock.now_utc();
  });
  if (!saved && !scheduled) return fail(saved.error());
  m_app.events.emit("job-run-done", rec::to_compact(run));
  if (scheduled) update_tray_tooltip(m_app);
  return run;
}

void JobRunner::end_runs() {
  std::set<std::shared_ptr<JobConnections>> connections;
  {
    std::lock_guard lock(m_mutex);
    m_ending = true;
    // Runs that have not begun never will: their claims go.
    for (const Waiting& w : m_waiting) {
      m_running.erase(w.job.id);
      m_connections.erase(w.connections);
      --m_in_flight;
    }
    m_waiting.clear();
    m_cv.notify_all();
    connections = m_connections;
  }
  for (const auto& c : connections) c->close();
}

bool JobRunner::is_running(const std::string& id) const {
  std::lock_guard lock(m_mutex);
  return m_running.contains(id);
}

size_t JobRunner::runs_in_flight() const {
  std::lock_guard lock(m_mutex);
  return m_in_flight;
}

size_t JobRunner::runs_waiting() const {
  std::lock_guard lock(m_mutex);
  return m_waiting.size();
}

void start_job_scheduler(App& app, SchedulerOptions options) {
  if (app.jobs) app.jobs->start_scheduler(options);
}

void end_job_runs(App& app) {
  if (app.jobs) app.jobs->end_runs();
}

}  // namespace ombr
