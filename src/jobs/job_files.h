#pragma once
// The job list (`scheduled_jobs.json`) and the run history (`job_runs.json`) in
// the data folder. Both are pretty JSON, rewritten whole through a temporary
// owner-only file that is renamed over the old one. Each file has one mutex
// that covers every read-change-write of it, so two writers never lose each
// other's change. A file that exists but does not read is moved aside to
// `<name>.corrupt-<UTC time>` before anything can overwrite it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/types.h"
#include "util/result.h"

namespace ombr {

struct App;

inline constexpr const char* kJobsFile = "scheduled_jobs.json";
inline constexpr const char* kRunsFile = "job_runs.json";
inline constexpr size_t kRunsKeptPerJob = 100;

// The job list as stored (secrets unsealed); empty when the file is missing or
// does not read (it is then set aside).
std::vector<ScheduledJob> load_scheduled_jobs(App& app);

// Opens the sealed secrets that the job list in memory still holds (read while
// the sealing key could not be had), when the key can be had now. Like every
// change of the list, under the job file's mutex; the sealing and opening run
// outside the jobs lock.
void open_held_secrets(App& app);

// A job (a run's own copy) with the sealed secrets it still holds opened, when
// the sealing key can be had now; nullopt when it holds none or the key cannot
// be had (the sealed texts then stay, and the connectors refuse to send them).
std::optional<ScheduledJob> job_with_secrets_opened(App& app, const ScheduledJob& job);

// Whether the stored job list holds sealed secrets (so a key must exist).
bool jobs_file_holds_sealed(const std::string& data_dir);

// Changes the in-memory job list with `change` (under the jobs lock) and writes
// the changed list, both under the job file's mutex, so the file always ends
// with the newest list; the list is sealed and written outside the jobs lock. Gives the write's
// error text; the change stays in memory. A secret that cannot be sealed (no key can be had) fails
// it, nothing written.
Status commit_jobs(App& app, const std::function<void(std::vector<ScheduledJob>&)>& change);

// The run history, newest first; empty when missing or unreadable.
std::vector<JobRun> load_job_runs(App& app);

// Puts the run in front of the history, keeps at most 100 runs per job, writes.
Status append_job_run(App& app, JobRun run);

// Drops every run (job_id none) or the runs of one job, and writes the history
// (an empty one as []), also when nothing was dropped.
Status clear_job_runs(App& app, const std::optional<std::string>& job_id);

// Keeps, per job_id, the first 100 runs in list order.
void cap_runs_per_job(std::vector<JobRun>& runs);

}  // namespace ombr
