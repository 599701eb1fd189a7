#pragma once
// Helpers of the job tests: a clock that moves only when the test moves it
// (its local time follows the system's zone rules: the test sets TZ), a core
// on a temporary data folder with recorded events and tray, and the scripted
// model server as its model host.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core.h"
#include "json/datetime.h"
#include "records/forms.h"
#include "support/fake_clock.h"
#include "support/model_server.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace ombr::test {

// Sets TZ for the test's lifetime (and tzset, which localtime_r does not redo).
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = ::getenv("TZ")) m_old = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (m_old)
      ::setenv("TZ", m_old->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> m_old;
};

inline Instant at(std::string_view rfc3339) {
  auto t = parse_rfc3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(Instant{});
}

class Tooltips final : public Tray {
 public:
  void set_tooltip(std::string text) override {
    std::lock_guard lock(m_mutex);
    m_last = std::move(text);
  }
  std::optional<std::string> last() {
    std::lock_guard lock(m_mutex);
    return m_last;
  }

 private:
  std::mutex m_mutex;
  std::optional<std::string> m_last;
};

// A job as the interface saves it: a prompt, a model, no tools, never run.
inline ScheduledJob make_job(std::string id, JobSchedule schedule = ScheduleManual{}) {
  ScheduledJob job;
  job.id = id;
  job.name = "Job " + id;
  job.enabled = true;
  job.schedule = schedule;
  job.prompt = "Summarise the news.";
  job.model = "m1";
  job.created_at = Instant{1'700'000'000, 0};
  return job;
}

// The model server, a temporary data folder and a core on it. The model server
// is declared after the core, so it goes first and no run waits on it at the end.
struct JobsEnv {
  TempDir dir;
  FakeClock clock;
  RecordingSink events;
  Tooltips tray;
  std::unique_ptr<Core> core;
  ScriptedModelServer model;

  // The data folder: `ombrevia` in the env's own temporary folder, unless given.
  explicit JobsEnv(std::string data_dir = "") {
    CoreOptions options;
    options.data_dir = data_dir.empty() ? dir / "ombrevia" : data_dir;
    options.events = &events;
    options.clock = &clock;
    options.tray = &tray;
    core = std::make_unique<Core>(std::move(options));
    core->state().ollama_host.set(model.host());
  }
  App& app() { return core->app(); }
  void add_job(ScheduledJob job) {
    core->state().jobs.with([&](std::vector<ScheduledJob>& jobs) { jobs.push_back(job); });
  }
  std::optional<ScheduledJob> job(const std::string& id) {
    return core->state().jobs.with([&](const std::vector<ScheduledJob>& jobs) {
      for (const auto& j : jobs)
        if (j.id == id) return std::optional<ScheduledJob>(j);
      return std::optional<ScheduledJob>();
    });
  }

  // Invokes a command and waits for its reply.
  Result<std::string> call(std::string_view name, const json::Value& args) {
    struct Slot {
      std::mutex m;
      std::condition_variable cv;
      std::optional<Result<std::string>> r;
    };
    auto slot = std::make_shared<Slot>();
    bool known = core->dispatcher().invoke(name, args, [slot](Result<std::string> r) {
      std::lock_guard lock(slot->m);
      slot->r = std::move(r);
      slot->cv.notify_all();
    });
    if (!known) return fail("not found");
    std::unique_lock lock(slot->m);
    slot->cv.wait_for(lock, std::chrono::seconds(60), [&] { return slot->r.has_value(); });
    if (!slot->r) return fail("no reply within 60 s");
    return std::move(*slot->r);
  }
};

}  // namespace ombr::test
