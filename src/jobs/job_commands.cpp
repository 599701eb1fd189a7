/*
 * Answers the page's job commands with compact JSON, or JSON null where success has nothing to
 * report. Handlers that take arguments parse them first, so a bad one returns before jobs or runs
 * are touched. Edits to the job list go through commit_jobs, and the tray tooltip is refreshed
 * before the write's result is returned.
 */
#include "jobs/job_commands.h"

#include <algorithm>

#include "core/dispatcher.h"
#include "core/tray_tooltip.h"
#include "jobs/job_files.h"
#include "jobs/scheduler.h"

namespace ombr {

namespace {

Result<std::string> status_reply(const Status& s) {
  if (!s) return fail(s.error());
  return reply_null();
}

Result<std::string> get_jobs(const json::Value&, App& app) {
  open_held_secrets(app);
  return rec::to_compact(app.state.jobs.copy());
}

Result<std::string> save_job(const json::Value& args, App& app) {
  auto job = TRY(arg<ScheduledJob>(args, "job", "save_job"));
  auto written = commit_jobs(app, [&](std::vector<ScheduledJob>& jobs) {
    // A known id is replaced in place and keeps its position; an unknown one is appended. The job
    // is moved out here, so it must not be read afterwards.
    auto it = std::find_if(jobs.begin(), jobs.end(),
                           [&](const ScheduledJob& j) { return j.id == job.id; });
    if (it != jobs.end())
      *it = std::move(job);
    else
      jobs.push_back(std::move(job));
  });
  // The tooltip follows the list in memory, whatever became of the write.
  update_tray_tooltip(app);
  return status_reply(written);
}

Result<std::string> delete_job(const json::Value& args, App& app) {
  auto id = TRY(arg<std::string>(args, "id", "delete_job"));
  auto written = commit_jobs(app, [&](std::vector<ScheduledJob>& jobs) {
    // An id that matches nothing leaves the list as it was and is no error here.
    std::erase_if(jobs, [&](const ScheduledJob& j) { return j.id == id; });
  });
  update_tray_tooltip(app);
  return status_reply(written);
}

Result<std::string> get_job_runs(const json::Value& args, App& app) {
  auto job_id = TRY(optional_string_arg(args, "jobId", "get_job_runs"));
  auto runs = load_job_runs(app);
  // Without a jobId the runs of all jobs are returned.
  if (job_id) std::erase_if(runs, [&](const JobRun& r) { return r.job_id != *job_id; });
  return rec::to_compact(runs);
}

Result<std::string> clear_runs(const json::Value& args, App& app) {
  auto job_id = TRY(optional_string_arg(args, "jobId", "clear_job_runs"));
  return status_reply(clear_job_runs(app, job_id));
}

// Runs in the command's own task and answers once the run is recorded.
Result<std::string> run_job_now(const json::Value& args, App& app) {
  auto id = TRY(arg<std::string>(args, "id", "run_job_now"));
  if (!app.jobs) return fail(std::string(kJobNotFound));
  auto run = TRY(app.jobs->run_job_now(id));
  return rec::to_compact(run);
}

}  // namespace

void register_job_commands(Dispatcher& d) {
  d.add("get_jobs", CommandKind::Sync, get_jobs);
  d.add("save_job", CommandKind::Sync, save_job);
  d.add("delete_job", CommandKind::Sync, delete_job);
  d.add("get_job_runs", CommandKind::Sync, get_job_runs);
  d.add("clear_job_runs", CommandKind::Sync, clear_runs);
  // Async because the handler waits for the whole run.
  d.add("run_job_now", CommandKind::Async, run_job_now);
}

}  // namespace ombr
