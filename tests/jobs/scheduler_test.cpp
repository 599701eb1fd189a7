// The scheduler on a clock the test moves, run_job_now through
// the dispatcher, and the recording of runs: history, last_run_at, the saved
// job list, `job-run-done` and the tray tooltip.
#include "jobs/scheduler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "engine/chat_stream.h"
#include "jobs/fixture.h"
#include "jobs/job_files.h"
#include "support/loopback_server.h"
#include "support/model_server.h"

namespace ombr {
namespace {

using namespace std::chrono_literals;
using test::content_line;
using test::done_line;

struct Env : test::JobsEnv {
  using JobsEnv::JobsEnv;
  // A silent run ends after two text answers (the first one is nudged); the
  // first can be held back to make a long run.
  void push_answer(const std::string& text, std::chrono::milliseconds delay = 0ms) {
    auto first = test::ndjson_reply({content_line(text), done_line()});
    first.head_delay = delay;
    model.push_chat_reply(first);
    model.push_stream({content_line(text), done_line()});
  }
  json::Value args(std::string key, std::string value) {
    json::Value a = json::Value::object();
    a[key] = std::move(value);
    return a;
  }
  std::string jobs_file() { return test::read_bytes(dir / "ombrevia/scheduled_jobs.json"); }
};

// A model server that holds every request until the test opens it, counting
// how many it holds at once.
class GatedModel {
 public:
  GatedModel()
      : m_server([this](const test::ReceivedRequest&) {
          std::unique_lock lock(m_mutex);
          ++m_held;
          m_most = std::max(m_most, m_held);
          m_cv.notify_all();
          m_cv.wait(lock, [&] { return m_open; });
          --m_held;
          return test::ndjson_reply({content_line("done"), done_line()});
        }) {}
  ~GatedModel() { open(); }
  std::string host() const { return m_server.base_url(); }
  // Waits until `n` requests are held at once.
  bool wait_held(int n) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, 20s, [&] { return m_held == n; });
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  int most() {
    std::lock_guard lock(m_mutex);
    return m_most;
  }
  size_t requests() const { return m_server.request_count(); }
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& r : m_server.requests()) out.push_back(r.body);
    return out;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_held = 0;
  int m_most = 0;
  bool m_open = false;
  test::LoopbackServer m_server;  // last: stops before the state above goes
};

TEST(RunJobNow, RunsRecordsAndAnnounces) {
  Env env;
  ScheduledJob job = test::make_job("j1");
  job.enabled = false;  // run_job_now runs it all the same
  job.profile_name = "Work";
  env.add_job(job);
  env.add_job(test::make_job("other"));
  env.clock.set(test::at("2026-06-10T07:00:00.25Z"));
  env.push_answer("All done.");

  auto reply = env.call("run_job_now", env.args("id", "j1"));
  ASSERT_TRUE(reply) << reply.error();
  auto run = rec::from_text<JobRun>(*reply).value();
  EXPECT_EQ(run.job_id, "j1");
  EXPECT_EQ(run.job_name, "Job j1");
  EXPECT_EQ(run.status, RunStatus::Success);
  EXPECT_EQ(run.output, "All done.");
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.profile_name, "Work");
  EXPECT_EQ(run.started_at, test::at("2026-06-10T07:00:00.25Z"));
  EXPECT_EQ(run.duration_ms, 0u);
  EXPECT_EQ(run.trace.size(), 2u);

  EXPECT_EQ(env.events.payloads("job-run-done"), std::vector<std::string>{*reply});
  auto history = load_job_runs(env.app());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].id, run.id);
  EXPECT_EQ(env.job("j1")->last_run_at, test::at("2026-06-10T07:00:00.25Z"));
  EXPECT_FALSE(env.job("other")->last_run_at);
  EXPECT_NE(env.jobs_file().find(R"("last_run_at": "2026-06-10T07:00:00.250Z")"),
            std::string::npos);
  // run_job_now leaves the tooltip to save_job and delete_job.
  EXPECT_FALSE(env.tray.last());
}

TEST(RunJobNow, FailuresAndErrorRuns) {
  Env env;
  env.add_job(test::make_job("j1"));

  auto missing = env.call("run_job_now", env.args("id", "nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Job not found");
  auto no_arg = env.call("run_job_now", json::Value::object());
  ASSERT_FALSE(no_arg);
  EXPECT_EQ(no_arg.error(),
            "invalid args `id` for command `run_job_now`: command run_job_now missing required "
            "key id");

  // A model that fails, with an error or with a reply cut before its last line:
  // the run is an "Error" run, recorded and announced.
  struct Failure {
    test::ScriptedReply reply;
    std::string error;
  } failures[] = {
      {test::ScriptedReply::json(500, R"({"error":"model not loaded"})"), "model not loaded"},
      {test::ndjson_reply({content_line("The report so")}), std::string(kCutReplyText)},
  };
  for (size_t k = 0; k < std::size(failures); ++k) {
    env.model.push_chat_reply(failures[k].reply);
    auto reply = env.call("run_job_now", env.args("id", "j1"));
    ASSERT_TRUE(reply) << reply.error();
    auto run = rec::from_text<JobRun>(*reply).value();
    EXPECT_EQ(run.status, RunStatus::Error);
    EXPECT_EQ(run.error, failures[k].error);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(env.job("j1")->last_run_at);
    EXPECT_EQ(env.events.payloads("job-run-done").size(), k + 1);
    EXPECT_EQ(load_job_runs(env.app()).size(), k + 1);
  }
}

TEST(RunJobNow, AJobStillRunningIsNotStartedAgain) {
  GatedModel model;
  Env env;
  env.core->state().ollama_host.set(model.host());
  env.add_job(test::make_job("j1"));
  Result<std::string> first = fail("");
  std::thread t([&] { first = env.call("run_job_now", env.args("id", "j1")); });
  ASSERT_TRUE(model.wait_held(1));
  auto second = env.call("run_job_now", env.args("id", "j1"));
  model.open();
  t.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Job is already running");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(load_job_runs(env.app()).size(), 1u);
}

TEST(RunJobNow, AJobDeletedWhileItRunsIsStillRecorded) {
  GatedModel model;
  Env env;
  env.core->state().ollama_host.set(model.host());
  env.add_job(test::make_job("j1"));
  env.add_job(test::make_job("j2"));
  Result<std::string> reply = fail("");
  std::thread t([&] { reply = env.call("run_job_now", env.args("id", "j1")); });
  ASSERT_TRUE(model.wait_held(1));
  ASSERT_TRUE(env.call("delete_job", env.args("id", "j1")));
  model.open();
  t.join();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(load_job_runs(env.app()).at(0).job_id, "j1");
  EXPECT_EQ(env.events.payloads("job-run-done").size(), 1u);
  EXPECT_FALSE(env.job("j2")->last_run_at);
  auto stored = rec::from_text<std::vector<ScheduledJob>>(env.jobs_file()).value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, "j2");
}

TEST(RunJobNow, AFailedAppendIsTheCommandsError) {
  Env env;
  env.add_job(test::make_job("j1"));
  env.push_answer("text");
  // Files may not grow past 16 bytes for the while (root included): the
  // history cannot be written.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  auto reply = env.call("run_job_now", env.args("id", "j1"));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("(os error 27)"), std::string::npos) << reply.error();
  EXPECT_FALSE(env.job("j1")->last_run_at);
  EXPECT_TRUE(env.events.payloads("job-run-done").empty());
}

// The scheduler's period is kept on the env's clock: every tick below happens
// when the test moves the clock, and has ended when the scheduler waits again.
TEST(Scheduler, FirstTickAtOnceAndNoSecondStartOfALongRun) {
  GatedModel model;
  Env env;
  env.core->state().ollama_host.set(model.host());
  ScheduledJob interval = test::make_job("every-hour", ScheduleInterval{1});
  ScheduledJob disabled = test::make_job("disabled", ScheduleInterval{1});
  disabled.enabled = false;
  env.add_job(interval);
  env.add_job(disabled);
  env.add_job(test::make_job("manual", ScheduleManual{}));
  auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      env.clock.advance(20ms);
      ASSERT_TRUE(env.clock.wait_parked());
    }
  };

  start_job_scheduler(env.app(), {std::chrono::milliseconds(20)});
  ASSERT_TRUE(model.wait_held(1));  // the first tick, at once, started the run
  ASSERT_TRUE(env.clock.wait_parked());
  // Ticks keep coming while the run goes on, and after it: the job runs once.
  ticks(3);
  model.open();
  ASSERT_TRUE(env.events.wait_for("job-run-done", 1));
  for (int i = 0; i < 400 && env.core->jobs().is_running("every-hour"); ++i)
    std::this_thread::sleep_for(5ms);
  ticks(3);
  auto runs = load_job_runs(env.app());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].job_id, "every-hour");
  EXPECT_EQ(runs[0].status, RunStatus::Success);
  EXPECT_EQ(model.requests(), 2u);
  EXPECT_TRUE(env.job("every-hour")->last_run_at);
  // Every scheduled run sets the tooltip: one enabled job besides the disabled.
  EXPECT_EQ(env.tray.last(), "Ombrevia \u2014 2 scheduled jobs");

  // An hour on, the job is due again at the next tick.
  env.clock.set(Instant{env.clock.now_utc().secs + 3600, 0});
  ticks(1);
  ASSERT_TRUE(env.events.wait_for("job-run-done", 2));
  EXPECT_EQ(load_job_runs(env.app()).size(), 2u);
}

// Many jobs due together: a few run at once, the others wait their turn in
// list order; run_job_now runs a waiting job at once (it leaves the line) and
// refuses one that runs; a waiting job runs as it stands when its turn comes,
// or not at all once deleted; every other job runs exactly once.
TEST(Scheduler, RunsAtOnceAreCappedAndTheOthersWaitTheirTurn) {
  GatedModel model;
  Env env;
  env.core->state().ollama_host.set(model.host());
  for (int i = 0; i < 8; ++i)
    env.add_job(test::make_job("j" + std::to_string(i), ScheduleInterval{1}));
  start_job_scheduler(env.app(), {.period = 1h, .max_runs = 3});
  ASSERT_TRUE(model.wait_held(3));
  JobRunner& jobs = env.core->jobs();
  EXPECT_EQ(jobs.runs_waiting(), 5u);
  EXPECT_EQ(jobs.runs_in_flight(), 8u);
  EXPECT_TRUE(jobs.is_running("j7"));  // waiting counts as running
  auto running = env.call("run_job_now", env.args("id", "j0"));
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(), "Job is already running");

  Result<std::string> now = fail("");
  std::thread t([&] { now = env.call("run_job_now", env.args("id", "j7")); });
  ASSERT_TRUE(model.wait_held(4));
  EXPECT_EQ(jobs.runs_waiting(), 4u);
  ASSERT_TRUE(env.call("delete_job", env.args("id", "j6")));
  ScheduledJob changed = *env.job("j5");
  changed.prompt = "Summarise the weather.";
  json::Value save = json::Value::object();
  save["job"] = rec::to_value(changed);
  ASSERT_TRUE(env.call("save_job", save));
  model.open();
  t.join();
  ASSERT_TRUE(now) << now.error();
  ASSERT_TRUE(env.events.wait_for("job-run-done", 7));
  // The line is empty once the last run has been taken: nothing more comes.
  for (int i = 0; i < 400 && jobs.runs_in_flight() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(jobs.runs_in_flight(), 0u);
  EXPECT_EQ(model.most(), 4);  // three scheduled runs and the command's own
  std::map<std::string, int> runs_per_job;
  for (const JobRun& run : load_job_runs(env.app())) ++runs_per_job[run.job_id];
  EXPECT_EQ(runs_per_job.size(), 7u);
  EXPECT_FALSE(runs_per_job.contains("j6"));
  for (const auto& [id, n] : runs_per_job) EXPECT_EQ(n, 1) << id;
  EXPECT_EQ(model.requests(), 14u);  // two answers per silent run
  int edited = 0;
  for (const std::string& body : model.bodies())
    edited += body.find("Summarise the weather.") != std::string::npos;
  EXPECT_EQ(edited, 2);
}

// When the core goes, runs still waiting their turn never start.
TEST(Scheduler, QuittingDropsTheRunsStillWaiting) {
  GatedModel model;
  test::TempDir data;
  auto env = std::make_unique<Env>(data.path());
  env->core->state().ollama_host.set(model.host());
  for (int i = 0; i < 4; ++i)
    env->add_job(test::make_job("j" + std::to_string(i), ScheduleInterval{1}));
  start_job_scheduler(env->app(), {.period = 1h, .max_runs = 1});
  ASSERT_TRUE(model.wait_held(1));
  EXPECT_EQ(env->core->jobs().runs_waiting(), 3u);
  end_job_runs(env->app());
  EXPECT_EQ(env->core->jobs().runs_waiting(), 0u);
  EXPECT_EQ(env->core->jobs().runs_in_flight(), 1u);
  EXPECT_FALSE(env->core->jobs().is_running("j3"));
  model.open();
  env.reset();  // waits for the one run that began
  EXPECT_EQ(model.requests(), 2u);
  EXPECT_FALSE(std::filesystem::exists(data / "job_runs.json"));
}

TEST(Scheduler, TooltipFollowsSaveAndDelete) {
  Env env;
  ScheduledJob a = test::make_job("a");
  ScheduledJob b = test::make_job("b");
  ASSERT_TRUE(env.call("save_job", [&] {
    json::Value v = json::Value::object();
    v["job"] = rec::to_value(a);
    return v;
  }()));
  EXPECT_EQ(env.tray.last(), "Ombrevia \u2014 1 scheduled job");
  json::Value save_b = json::Value::object();
  save_b["job"] = rec::to_value(b);
  ASSERT_TRUE(env.call("save_job", save_b));
  EXPECT_EQ(env.tray.last(), "Ombrevia \u2014 2 scheduled jobs");
  ASSERT_TRUE(env.call("delete_job", env.args("id", "a")));
  ASSERT_TRUE(env.call("delete_job", env.args("id", "b")));
  EXPECT_EQ(env.tray.last(), "Ombrevia");
}

// A clock on which the first tick takes a second: its first UTC reading moves
// the monotonic time on by 1000 ms. Every reading's monotonic time is kept.
class SlowFirstTick final : public test::FakeClock {
 public:
  Instant now_utc() override {
    {
      std::lock_guard lock(m_mutex);
      m_readings.push_back(monotonic());
    }
    if (!m_slowed.exchange(true)) advance(1000ms);
    return FakeClock::now_utc();
  }
  std::vector<time_point> readings() {
    std::lock_guard lock(m_mutex);
    return m_readings;
  }

 private:
  std::mutex m_mutex;
  std::atomic<bool> m_slowed{false};
  std::vector<time_point> m_readings;
};

TEST(Scheduler, LateTicksAreNotMadeUp) {
  test::TempDir dir;
  SlowFirstTick clock;
  CoreOptions options;
  options.data_dir = dir / "ombrevia";
  options.clock = &clock;
  {
    Core core(std::move(options));
    ASSERT_TRUE(clock.readings().empty());
    const auto begin = clock.monotonic();
    start_job_scheduler(core.app(), {400ms});
    // The first tick at once; it ended at 1000 ms, so the ticks due at 400 and
    // 800 ms are skipped and the next keeps to the grid.
    ASSERT_TRUE(clock.wait_parked());
    EXPECT_EQ(clock.readings(), std::vector{begin});
    EXPECT_EQ(clock.next_deadline(), begin + 1200ms);
    clock.advance(200ms);
    ASSERT_TRUE(clock.wait_parked());
    EXPECT_EQ(clock.next_deadline(), begin + 1600ms);
    // Woken late (at 2600 ms, past 1600, 2000 and 2400): one tick, never a burst.
    clock.advance(1400ms);
    ASSERT_TRUE(clock.wait_parked());
    EXPECT_EQ(clock.readings(), (std::vector{begin, begin + 1200ms, begin + 2600ms}));
    EXPECT_EQ(clock.next_deadline(), begin + 2800ms);
  }  // the scheduler stops with the core
  size_t after_stop = clock.readings().size();
  clock.advance(10s);
  EXPECT_FALSE(clock.next_deadline());
  EXPECT_EQ(clock.readings().size(), after_stop);
}

TEST(Scheduler, QuittingMidRunLeavesNoRecordAndEndsTheRunsServers) {
  std::atomic<int> live{0};
  std::atomic<int> started{0};
  JobConnectors c;
  c.connect_mcp = [&](const McpServerConfig&, App&) -> Result<std::shared_ptr<McpClient>> {
    ++live;
    ++started;
    return std::shared_ptr<McpClient>(new McpClient, [&](McpClient* client) {
      delete client;
      --live;
    });
  };

  struct NoTools final : McpToolHost {
    std::vector<McpToolInfo> tools(const std::string&, McpClient&) override { return {}; }
    std::string call_tool(const std::string&, McpClient&, const std::string&, const json::Value&,
                          App&) override {
      return {};
    }
  } no_tools;  // before the core: it outlives the core's runs, however the test ends

  test::TempDir data;
  auto env = std::make_unique<Env>(data.path());
  env->app().job_connectors = std::move(c);
  env->app().external = {nullptr, &no_tools};
  ScheduledJob job = test::make_job("j1", ScheduleInterval{0});
  job.profile_context = JobProfileContext{};
  job.profile_context->mcp_servers.push_back({"s1", "S", "node", {}, {}, AuthNone{}});
  env->add_job(job);
  env->push_answer("never recorded", 3s);
  start_job_scheduler(env->app(), {std::chrono::milliseconds(20)});
  for (int i = 0; i < 400 && live == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(live, 1);

  end_job_runs(env->app());  // what the app does when it quits
  // A server whose connection was still being handed to the run when the app
  // quit is ended as the run takes it; either way long before the model's
  // answer (held for 3 s) would end the run.
  for (int i = 0; i < 200 && live != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(live.load(), 0);
  env.reset();  // the model server goes first; the core waits for the run
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(std::filesystem::exists(data / "job_runs.json"));
}

}  // namespace
}  // namespace ombr
