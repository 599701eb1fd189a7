#include "jobs/job_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/app.h"
#include "records/forms.h"
#include "records/sealer.h"
#include "util/fs.h"

namespace ombr {

namespace {

// One mutex per file path, shared by every caller in the process (commands on
// the main thread, job runs on theirs).
std::mutex& file_mutex(const std::string& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::lock_guard lock(registry_mutex);
  auto& m = registry[path];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

std::string file_path(const App& app, const char* name) {
  return app.data_dir + "/" + name;
}

// Moves an unreadable file out of the way so the next write cannot destroy what
// the user may still want back. The name carries the UTC time; an existing
// name is never replaced.
void set_aside(App& app, const std::string& path) {
  std::string stamp = format_rfc3339(app.clock.now_utc());
  for (char& c : stamp)
    if (c == ':') c = '-';
  std::string base = path + ".corrupt-" + stamp;
  for (int n = 0; n < 1000; ++n) {
    std::string target = n == 0 ? base : fmt::format("{}-{}", base, n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the no-replace flag: check, then rename.
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0) continue;
      ::rename(path.c_str(), target.c_str());
      return;
    }
    if (errno != EEXIST) return;
  }
}

// Reads a stored list. A missing file is an empty list; a file that is there
// but cannot be read, is not UTF-8 or does not read as the list is set aside.
// Sealed secrets are opened when the sealing key can be had; those that cannot
// be opened now stay sealed, as they were stored.
template <class T>
std::vector<T> load_list(App& app, const std::string& path, SealingKey* keys) {
  // Missing, or a link to a file not made yet: an empty list.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
  auto text = read_file_utf8(path);
  if (text) {
    std::shared_ptr<const Sealer> sealer;
    if (keys && text->find(Sealer::kPrefix) != std::string::npos) {
      if (auto s = keys->sealer()) sealer = *s;
    }
    auto list = rec::from_text<std::vector<T>>(*text, sealer.get());
    if (list) return std::move(*list);
  }
  set_aside(app, path);
  return {};
}

bool holds_sealed(const std::vector<ScheduledJob>& jobs) {
  return rec::to_compact(jobs).find(Sealer::kPrefix) != std::string::npos;
}

// Every change of the job list in memory is made under the job file's mutex
// (the caller holds it here), so the list can be opened from a copy, outside the
// jobs lock, and put back without undoing another change.
void open_held_secrets_locked(App& app) {
  if (!app.sealing_key) return;
  std::vector<ScheduledJob> jobs = app.state.jobs.copy();
  if (!holds_sealed(jobs)) return;
  auto sealer = app.sealing_key->sealer();
  if (!sealer) return;
  const Sealer* s = sealer->get();
  // Through the stored form: plain secrets are sealed and opened again, and the
  // ones this key opens come back plain.
  auto back = rec::from_text<std::vector<ScheduledJob>>(rec::to_pretty(jobs, s), s);
  if (back) app.state.jobs.set(std::move(*back));
}

// The job list as stored. A secret that cannot be sealed fails the whole write:
// storing it as "" would lose it for good.
Result<std::string> stored_jobs_text(App& app, const std::vector<ScheduledJob>& jobs) {
  std::shared_ptr<const Sealer> sealer = app.sealing_key ? app.sealing_key->known() : nullptr;
  if (auto text = rec::to_stored(jobs, sealer.get())) return text;
  // The key was not at hand: ask for it now (a key store may answer this time).
  Result<std::shared_ptr<const Sealer>> found = fail("no sealing key is set up");
  if (app.sealing_key) found = app.sealing_key->sealer();
  if (!found)
    return fail(
        "The jobs were not saved: their secrets cannot be stored without the sealing key (" +
        found.error() + ")");
  return rec::to_stored(jobs, found->get());
}

Status write_list_text(App& app, const std::string& path, const std::string& text) {
  if (app.data_dir_busy) return fail(*app.data_dir_busy);
  prepare_data_dir(app.data_dir);
  return write_file_through_links(path, text, 0600);
}

Status save_runs(App& app, const std::string& path, const std::vector<JobRun>& runs) {
  return write_list_text(app, path, rec::to_pretty(runs));
}

}  // namespace

std::vector<ScheduledJob> load_scheduled_jobs(App& app) {
  std::string path = file_path(app, kJobsFile);
  std::lock_guard lock(file_mutex(path));
  return load_list<ScheduledJob>(app, path, app.sealing_key.get());
}

void open_held_secrets(App& app) {
  std::lock_guard lock(file_mutex(file_path(app, kJobsFile)));
  open_held_secrets_locked(app);
}

std::optional<ScheduledJob> job_with_secrets_opened(App& app, const ScheduledJob& job) {
  std::vector<ScheduledJob> one{job};
  if (!app.sealing_key || !holds_sealed(one)) return std::nullopt;
  auto sealer = app.sealing_key->sealer();
  if (!sealer) return std::nullopt;
  const Sealer* s = sealer->get();
  auto back = rec::from_text<std::vector<ScheduledJob>>(rec::to_pretty(one, s), s);
  if (!back || back->size() != 1) return std::nullopt;
  return std::move(back->front());
}

bool jobs_file_holds_sealed(const std::string& data_dir) {
  auto bytes = read_file_bytes(data_dir + "/" + kJobsFile);
  return bytes && bytes->find(Sealer::kPrefix) != std::string::npos;
}

Status commit_jobs(App& app, const std::function<void(std::vector<ScheduledJob>&)>& change) {
  std::string path = file_path(app, kJobsFile);
  std::lock_guard lock(file_mutex(path));
  open_held_secrets_locked(app);
  // Changed under the jobs lock; sealed and written from a copy, outside it.
  auto copy = app.state.jobs.with([&](std::vector<ScheduledJob>& jobs) {
    change(jobs);
    return jobs;
  });
  auto text = TRY(stored_jobs_text(app, copy));
  return write_list_text(app, path, text);
}

std::vector<JobRun> load_job_runs(App& app) {
  std::string path = file_path(app, kRunsFile);
  std::lock_guard lock(file_mutex(path));
  return load_list<JobRun>(app, path, nullptr);
}

Status append_job_run(App& app, JobRun run) {
  std::string path = file_path(app, kRunsFile);
  std::lock_guard lock(file_mutex(path));
  auto runs = load_list<JobRun>(app, path, nullptr);
  runs.insert(runs.begin(), std::move(run));
  cap_runs_per_job(runs);
  return save_runs(app, path, runs);
}

Status clear_job_runs(App& app, const std::optional<std::string>& job_id) {
  std::string path = file_path(app, kRunsFile);
  std::lock_guard lock(file_mutex(path));
  // Read even when everything goes: an unreadable file is set aside, not lost.
  auto runs = load_list<JobRun>(app, path, nullptr);
  if (job_id)
    std::erase_if(runs, [&](const JobRun& r) { return r.job_id == *job_id; });
  else
    runs.clear();
  return save_runs(app, path, runs);
}

void cap_runs_per_job(std::vector<JobRun>& runs) {
  std::unordered_map<std::string, size_t> counts;
  std::erase_if(runs, [&](const JobRun& r) { return ++counts[r.job_id] > kRunsKeptPerJob; });
}

}  // namespace ombr
