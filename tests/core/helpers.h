#pragma once
// Shared helpers of the core tests: a temporary data folder, a core started on
// it, and calls through the dispatcher that wait for their reply.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "app/core.h"
#include "support/temp_dir.h"

namespace ombr::test {

namespace fs = std::filesystem;

inline void write_all(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class RecordingTray final : public Tray {
 public:
  void set_tooltip(std::string text) override {
    std::lock_guard lock(m_mutex);
    m_texts.push_back(std::move(text));
  }
  std::optional<std::string> last() {
    std::lock_guard lock(m_mutex);
    if (m_texts.empty()) return std::nullopt;
    return m_texts.back();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_texts;
};

// A core on <base>/ombrevia, as the app would have it with XDG_DATA_HOME=<base>.
class TestCore {
 public:
  explicit TestCore(const std::string& base, Tray* tray = nullptr) {
    CoreOptions options;
    options.data_dir = base + "/ombrevia";
    options.tray = tray;
    m_core = std::make_unique<Core>(std::move(options));
  }
  // A core with options of the test's own (events, limits); the data folder is
  // <base>/ombrevia as above.
  TestCore(const std::string& base, CoreOptions options) {
    options.data_dir = base + "/ombrevia";
    m_core = std::make_unique<Core>(std::move(options));
  }

  Core& core() { return *m_core; }
  AppState& state() { return m_core->state(); }
  App& app() { return m_core->app(); }
  const std::string& data_dir() { return m_core->app().data_dir; }

  // Invokes a command and waits for its reply (any kind). nullopt: not found.
  std::optional<Result<std::string>> call_value(std::string_view name, const json::Value& args) {
    struct Slot {
      std::mutex m;
      std::condition_variable cv;
      std::optional<Result<std::string>> r;
    };
    auto slot = std::make_shared<Slot>();
    bool known = m_core->dispatcher().invoke(name, args, [slot](Result<std::string> r) {
      std::lock_guard lock(slot->m);
      slot->r = std::move(r);
      slot->cv.notify_all();
    });
    if (!known) return std::nullopt;
    std::unique_lock lock(slot->m);
    slot->cv.wait_for(lock, std::chrono::seconds(30), [&] { return slot->r.has_value(); });
    if (!slot->r) return Result<std::string>(fail("no reply within 30 s"));
    return std::move(*slot->r);
  }
  std::optional<Result<std::string>> call(std::string_view name, std::string_view args_json) {
    return call_value(name, json::parse(args_json).value());
  }

  // The reply of a command that must exist; its error text when it failed.
  std::string ok(std::string_view name, std::string_view args_json = "{}") {
    auto r = call(name, args_json);
    if (!r) return "<not found>";
    if (!*r) return "<error> " + r->error();
    return **r;
  }
  std::string err(std::string_view name, std::string_view args_json = "{}") {
    auto r = call(name, args_json);
    if (!r) return "<not found>";
    if (*r) return "<ok> " + **r;
    return r->error();
  }

 private:
  std::unique_ptr<Core> m_core;
};

// A job in its JSON form; `extra` is spliced in before the closing brace.
inline std::string job_json(const std::string& id, bool enabled = true,
                            const std::string& name = "J") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","enabled":)" +
         (enabled ? "true" : "false") +
         R"(,"schedule":{"type":"Interval","hours":4},"prompt":"p","model":"m","system_prompt":null,)"
         R"("enabled_builtin_tools":[],"output_file":null,"created_at":"2025-03-01T08:15:42Z",)"
         R"("last_run_at":null,"profile_id":null,"profile_name":null,"profile_context":null,"steps":[]})";
}

inline JobRun make_run(const std::string& id, const std::string& job_id) {
  JobRun r;
  r.id = id;
  r.job_id = job_id;
  r.job_name = "J";
  r.started_at = Instant{1740816942, 0};
  r.finished_at = Instant{1740816943, 500'000'000};
  r.duration_ms = 1500;
  r.output = "done";
  return r;
}

}  // namespace ombr::test
