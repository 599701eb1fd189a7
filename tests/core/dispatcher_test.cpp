/*
 * Drives the command dispatcher through a TestCore on a fresh temporary folder, from name lookup
 * and argument errors to threading, exceptions and shutdown. The simpler tests use the ok, err and
 * call helpers, while the threading ones register commands of their own and steer them with
 * promises. Replies come back through callbacks, so whatever a callback or command body captures
 * by reference has to outlive the command. Before a core is destroyed or closed, the test waits
 * for a sign that the command has really begun.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "helpers.h"

namespace ombr::test {
namespace {

TEST(Dispatcher, NamesMatchExactlyAndUnknownOnesAreNotFound) {
  TempDir tmp;
  TestCore core(tmp.path());
  EXPECT_EQ(core.ok("get_jobs"), "[]");
  // Lookup neither folds case, trims spaces nor accepts a prefix such as "get_job"; an empty
  // result means that no command has the name, as opposed to a command that failed.
  for (const char* name : {"Get_Jobs", "get_jobs ", "get-jobs", " get_jobs", "get_job", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(core.call(name, "{}").has_value());
  }
  // The name is quoted untouched, so its trailing space and the one before "not" make two.
  EXPECT_EQ(command_not_found_text("get_jobs "), "Command get_jobs  not found");
  EXPECT_EQ(command_not_found_text("Get_Jobs"), "Command Get_Jobs not found");
}

TEST(Dispatcher, ArgumentFailuresUseTheCommandLayersTexts) {
  TempDir tmp;
  TestCore core(tmp.path());
  struct Case {
    const char* command;
    const char* args;
    // The whole reply is compared: the argument, the command, then the reason. Arguments of null
    // are reported like an empty object, as a missing key, and a wrong element inside "dirs" is
    // reported under "dirs" without its index.
    const char* text;
  } cases[] = {
      {"delete_job", "{}",
       "invalid args `id` for command `delete_job`: command delete_job missing required key id"},
      {"get_job_runs", R"({"jobId":5})",
       "invalid args `jobId` for command `get_job_runs`: invalid type: integer `5`, expected a "
       "string"},
      {"clear_job_runs", R"({"jobId":true})",
       "invalid args `jobId` for command `clear_job_runs`: invalid type: boolean `true`, expected "
       "a string"},
      // Decoded in table order: "path" is reported, not "content".
      {"write_file_text", "{}",
       "invalid args `path` for command `write_file_text`: command write_file_text missing "
       "required key path"},
      {"write_file_text", R"({"path":"/nonexistent/x"})",
       "invalid args `content` for command `write_file_text`: command write_file_text missing "
       "required key content"},
      {"read_file_text", "null",
       "invalid args `path` for command `read_file_text`: command read_file_text missing required "
       "key path"},
      {"set_allowed_dirs", R"({"dirs":["a",1]})",
       "invalid args `dirs` for command `set_allowed_dirs`: invalid type: integer `1`, expected a "
       "string"},
      {"save_job", R"({"job":{"name":"x"}})",
       "invalid args `job` for command `save_job`: missing field `id`"},
      {"set_ollama_host", R"({"host":null})",
       "invalid args `host` for command `set_ollama_host`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(core.err(c.command, c.args), c.text);
  }
  // Nothing ran: no job file was written by the refused save_job.
  EXPECT_FALSE(fs::exists(core.data_dir() + "/scheduled_jobs.json"));
}

TEST(Dispatcher, SyncCommandAnswersWhileASlowAsyncOneRuns) {
  TempDir tmp;
  TestCore core(tmp.path());
  std::promise<void> release;
  // The gate that holds the command body. Until release is set the body cannot return, so "still
  // running" is a certainty below and not a matter of timing.
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> slow_thread;
  core.core().dispatcher().add("slow_test", CommandKind::Async,
                               [&](const json::Value&, App&) -> Result<std::string> {
                                 // Doubles as the start signal. A promise can be set only once, so
                                 // this body may run only once per test.
                                 slow_thread.set_value(std::this_thread::get_id());
                                 released.wait();
                                 return std::string("\"slow done\"");
                               });

  std::promise<Result<std::string>> slow_reply;
  // True means only that the name was found; the result comes later through the callback.
  ASSERT_TRUE(core.core().dispatcher().invoke(
      "slow_test", json::Value::object(),
      [&](Result<std::string> r) { slow_reply.set_value(std::move(r)); }));
  auto slow_tid = slow_thread.get_future().get();  // the slow body is running now

  // A synchronous command replies inside invoke(), on this thread.
  std::optional<std::string> sync_reply;
  // Filled in by the callback without any lock, which is sound only because a synchronous reply
  // arrives on this same thread before invoke() returns.
  std::thread::id sync_tid;
  ASSERT_TRUE(core.core().dispatcher().invoke("get_jobs", json::Value::object(),
                                              [&](Result<std::string> r) {
                                                sync_tid = std::this_thread::get_id();
                                                sync_reply = r.value();
                                              }));
  // Nothing waits before this check, so a reply that was queued for later would leave sync_reply
  // empty and fail here.
  EXPECT_EQ(sync_reply, "[]");
  EXPECT_EQ(sync_tid, std::this_thread::get_id());
  EXPECT_NE(slow_tid, std::this_thread::get_id());

  auto pending = slow_reply.get_future();
  // A zero wait merely polls. It has to come before release.set_value(), since afterwards the slow
  // reply could arrive at any moment.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(pending.get().value(), "\"slow done\"");
}

TEST(Dispatcher, BodyThatThrowsIsAnsweredWithItsText) {
  TempDir tmp;
  TestCore core(tmp.path());
  for (auto kind : {CommandKind::Sync, CommandKind::Async}) {
    // Both kinds must turn the exception into an error reply. For the asynchronous kind this
    // matters most, as an exception leaving a thread's function would end the whole process.
    core.core().dispatcher().add(
        "throws", kind,
        [](const json::Value&, App&) -> Result<std::string> { throw std::runtime_error("boom"); });
    EXPECT_EQ(core.err("throws"), "boom");
  }
}

// A reply slot that outlives the core, as a page's pending call would.
struct LateReply {
  // Guards r, which is written by the command's thread and read by the test's.
  std::mutex m;
  // Empty until the reply is made, which tells "no reply" apart from an error reply.
  std::optional<Result<std::string>> r;
};

// The core goes only after its running asynchronous commands: a command still
// busy when the core is destroyed finishes with the app whole under it (the
// sanitizers would see it otherwise) and makes its reply.
TEST(Dispatcher, CoreGoesOnlyAfterItsRunningCommands) {
  TempDir tmp;
  // Held by pointer so that the test can destroy the core at a chosen moment, while the command is
  // busy.
  auto core = std::make_unique<TestCore>(tmp.path());
  std::promise<void> started;
  core->core().dispatcher().add(
      "slow_test", CommandKind::Async, [&](const json::Value&, App& app) -> Result<std::string> {
        started.set_value();
        // Long enough for reset() to begin meanwhile; the lines after it then use the events, the
        // state and the data folder's path during the core's destruction.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        app.events.emit("test-late", "{}");
        app.state.allowed_dirs.set({tmp.path()});
        return reply_string(app.data_dir);
      });
  // Shared with the callback, so the slot stays alive whichever side finishes last.
  auto late = std::make_shared<LateReply>();
  // Copied now, because the core can no longer be asked once it is gone.
  std::string data_dir = core->data_dir();
  ASSERT_TRUE(core->core().dispatcher().invoke("slow_test", json::Value::object(),
                                               [late](Result<std::string> r) {
                                                 std::lock_guard lock(late->m);
                                                 late->r = std::move(r);
                                               }));
  started.get_future().wait();
  // Has to block until the reply is made. If it returned early, r would still be empty at the
  // check below, which does no waiting of its own.
  core.reset();
  std::lock_guard lock(late->m);
  ASSERT_TRUE(late->r.has_value());
  EXPECT_EQ(late->r->value(), reply_string(data_dir));
}

// Closing stops new asynchronous commands (answered at once, on the caller's
// thread) and waits for the running ones up to its limit; synchronous commands
// still run.
TEST(Dispatcher, CloseRefusesNewAsyncCommandsAndWaitsForRunningOnes) {
  TempDir tmp;
  TestCore core(tmp.path());
  Dispatcher& d = core.core().dispatcher();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  d.add("slow_test", CommandKind::Async, [&](const json::Value&, App&) -> Result<std::string> {
    started.set_value();
    released.wait();
    return std::string("\"slow done\"");
  });
  std::promise<Result<std::string>> slow_reply;
  ASSERT_TRUE(d.invoke("slow_test", json::Value::object(),
                       [&](Result<std::string> r) { slow_reply.set_value(std::move(r)); }));
  started.get_future().wait();

  // The body is held by the gate, so the 50 ms run out and close() gives false. The dispatcher
  // stays closed to new asynchronous commands all the same.
  EXPECT_FALSE(d.close(std::chrono::milliseconds(50)));
  EXPECT_EQ(d.running(), 1u);
  std::optional<std::string> refused;
  std::thread::id refused_on;
  // The name is still known, so invoke() returns true and the refusal travels through the callback
  // as an error. Had the body run again, its second started.set_value() would have thrown.
  ASSERT_TRUE(d.invoke("slow_test", json::Value::object(), [&](Result<std::string> r) {
    refused_on = std::this_thread::get_id();
    refused = r ? "<ok>" : r.error();
  }));
  EXPECT_EQ(refused, "the app is closing");
  EXPECT_EQ(refused_on, std::this_thread::get_id());
  EXPECT_EQ(core.ok("get_jobs"), "[]");

  release.set_value();
  // Calling close() again after a timeout is allowed and resumes the waiting. The 30 seconds are a
  // ceiling, not a delay.
  EXPECT_TRUE(d.close(std::chrono::seconds(30)));
  EXPECT_EQ(d.running(), 0u);
  // The command that was running when closing began still delivers its own result, not the closing
  // error.
  EXPECT_EQ(slow_reply.get_future().get().value(), "\"slow done\"");
}

// Closing waits until a command's thread has ended, its per-thread clean-ups
// included (libraries free their per-thread state there; one still running as
// the process exits races their teardown at exit), and leaves none behind.
TEST(Dispatcher, CloseWaitsForTheThreadsPerThreadCleanUps) {
  // Its destructor runs as the owning thread ends, and the sleep widens the gap between the
  // command's reply and the real end of its thread.
  struct SlowToEnd {
    // Null until the command body sets it, hence the check in the destructor.
    std::atomic<bool>* ended = nullptr;
    ~SlowToEnd() {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (ended) ended->store(true);
    }
  };
  // Static, so the captureless body can name it and it is still there when the thread's destructor
  // writes to it.
  static std::atomic<bool> ended{false};
  TempDir tmp;
  TestCore core(tmp.path());
  Dispatcher& d = core.core().dispatcher();
  d.add("tls_test", CommandKind::Async, [](const json::Value&, App&) -> Result<std::string> {
    thread_local SlowToEnd state;
    state.ended = &ended;
    return std::string("null");
  });
  std::promise<void> replied;
  ASSERT_TRUE(d.invoke("tls_test", json::Value::object(),
                       [&](Result<std::string>) { replied.set_value(); }));
  replied.get_future().wait();
  // The reply can arrive before the thread-local destructor has finished. A close() that counted
  // replies instead of ended threads would return too soon, with the flag still false.
  EXPECT_TRUE(d.close(std::chrono::seconds(30)));
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace ombr::test
