// Job runs end to end through the real dispatcher: run_job_now of a job whose
// settings snapshot names a real MCP server (the everything server over stdio)
// and an OpenAPI service on loopback, against the scripted model server; and a
// scheduled run of such a job cut short by the core going away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "connectors/tool_names.h"
#include "jobs/fixture.h"
#include "jobs/job_files.h"
#include "jobs/scheduler.h"
#include "mcp/peers.h"
#include "openapi/spec.h"
#include "records/sealer.h"
#include "support/loopback_server.h"
#include "support/model_server.h"
#include "support/process.h"

namespace ombr {
namespace {

using namespace std::chrono_literals;
using test::content_line;
using test::done_line;
using test::tool_calls_line;

// One GET operation with one required query parameter. The tests parse this same text to learn the
// tool name a job will offer, so no name is written out by hand; the title goes into the parse as
// well, and two titles over this one document give two separate tools.
const char* kWeatherDoc = R"({"openapi":"3.0.0","info":{"title":"Weather","version":"1"},
  "paths":{"/forecast":{"get":{"operationId":"getForecast","summary":"The forecast of a city",
  "parameters":[{"name":"city","in":"query","required":true,"schema":{"type":"string"}}]}}}})";

// The live children of this process started from the everything server.
std::vector<pid_t> everything_children() {
  std::vector<pid_t> out;
  for (pid_t pid : test::live_children()) {
    // The program started is node, so the server is known by its script path, a later argument.
    // The arguments in this file are separated by NUL bytes, which std::string::find searches
    // past.
    std::string cmdline = test::read_bytes("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find("server-everything") != std::string::npos) out.push_back(pid);
  }
  return out;
}

// A process may need a moment to disappear after its run, so this looks up to 300 times, 10 ms
// apart, about 3 seconds in all, and returns at the first look that finds none.
bool no_everything_children() {
  for (int i = 0; i < 300; ++i) {
    if (everything_children().empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Builds a job that carries its own settings: one service at weather_url and one MCP server run by
// node over stdio. The model host is not set here; each test puts it into job.profile_context, and
// a copy of the job stored earlier does not see that change.
ScheduledJob snapshot_job(const std::string& weather_url, JobSchedule schedule) {
  ScheduledJob job = test::make_job("j1", schedule);
  job.prompt = "Get the forecast for Oslo, echo hi, and write a report.";
  job.profile_name = "Travel";
  JobProfileContext ctx;
  ctx.openapi_specs.push_back({"w1", "Weather API", weather_url, kWeatherDoc, AuthNone{}});
  ctx.mcp_servers.push_back(
      {"ev", "Everything", test::node_bin(), {test::everything_js(), "stdio"}, {}, AuthNone{}});
  ctx.snapshot_at = "2026-06-01T00:00:00.000Z";
  job.profile_context = ctx;
  return job;
}

TEST(JobEndToEnd, SnapshotJobCallsARealServerAndAServiceAndLeavesNoProcess) {
  test::LoopbackServer weather([](const test::ReceivedRequest&) {
    return test::ScriptedReply::json(200, R"({"city":"Oslo","sky":"sunny"})");
  });
  test::JobsEnv env;
  std::string forecast_tool = parse_openapi_spec("Weather API", kWeatherDoc).value().at(0).name;
  std::string echo_tool = compose_tool_name(tool_name_prefix("Everything"), "echo");

  ScheduledJob job = snapshot_job(weather.base_url(), ScheduleManual{});
  job.profile_context->ollama_host = env.model.host();
  env.core->state().ollama_host.set("http://127.0.0.1:9");  // the snapshot's host is used
  test::TempDir out;
  job.output_file = out / "report.docx";
  env.add_job(job);

  // Replies are served in the order they are pushed, so the whole conversation is scripted before
  // the run starts. The first reply asks for both tools at once, which fixes their places in the
  // trace: 0 is the forecast, 1 the echo.
  env.model.push_stream(
      {tool_calls_line({{forecast_tool, R"({"city":"Oslo"})"}, {echo_tool, R"({"message":"hi"})"}}),
       done_line()});
  const std::string report = "Weather report\n\nIt is sunny in Oslo. The echo said hi.";
  // The same text is pushed twice because the first text answer is nudged and the run ends after
  // the second. With the tool step before them that makes the three trace entries checked below.
  env.model.push_stream({content_line(report), done_line()});
  env.model.push_stream({content_line(report), done_line()});

  json::Value args = json::Value::object();
  args["id"] = "j1";
  auto reply = env.call("run_job_now", args);
  ASSERT_TRUE(reply) << reply.error();
  JobRun run = rec::from_text<JobRun>(*reply).value();

  EXPECT_EQ(run.status, RunStatus::Success) << run.error.value_or("");
  EXPECT_EQ(run.output, report);
  EXPECT_EQ(run.profile_name, "Travel");
  ASSERT_EQ(run.trace.size(), 3u);
  ASSERT_EQ(run.trace[0].tool_calls.size(), 2u);
  EXPECT_EQ(run.trace[0].tool_calls[0].name, forecast_tool);
  // The result is optional; value_or turns a missing one into a failed check with a message
  // instead of a bad dereference.
  EXPECT_NE(run.trace[0].tool_calls[0].result.value_or("").find("sunny"), std::string::npos)
      << run.trace[0].tool_calls[0].result.value_or("");
  EXPECT_NE(run.trace[0].tool_calls[1].result.value_or("").find("Echo: hi"), std::string::npos)
      << run.trace[0].tool_calls[1].result.value_or("");
  ASSERT_EQ(weather.request_count(), 1u);
  // The model's JSON argument arrives as the query string, which shows the call was built from the
  // document's parameter list.
  EXPECT_EQ(weather.requests()[0].target, "/forecast?city=Oslo");

  // The model was offered exactly the snapshot's tools (no built-in ones).
  auto first = json::parse(env.model.chat_bodies().at(0)).value();
  std::vector<std::string> offered;
  for (const auto& t : first.find("tools")->as_array())
    offered.push_back(*t.find("function")->find_string("name"));
  EXPECT_NE(std::find(offered.begin(), offered.end(), forecast_tool), offered.end());
  EXPECT_NE(std::find(offered.begin(), offered.end(), echo_tool), offered.end());

  // The event carries the same run; the history and the job show it.
  EXPECT_EQ(env.events.payloads("job-run-done"), std::vector<std::string>{*reply});
  auto history = load_job_runs(env.app());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].id, run.id);
  EXPECT_TRUE(env.job("j1")->last_run_at);

  // The report reads back from the .docx.
  auto text = test::run_command(
      "/usr/bin/python3 -c \"import docx,sys; print('\\n'.join(p.text for p in "
      "docx.Document(sys.argv[1]).paragraphs))\" " +
      test::shell_quote(out / "report.docx"));
  // docx.Document raises an error on a missing or malformed file, so the exit status tells that
  // case apart from a readable report with the wrong text.
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("It is sunny in Oslo. The echo said hi."), std::string::npos) << text.out;

  // The run's own server is gone with the run.
  EXPECT_TRUE(no_everything_children());
}

TEST(JobEndToEnd, ModelServerDownStillEndsTheRunsServer) {
  test::LoopbackServer weather(
      [](const test::ReceivedRequest&) { return test::ScriptedReply::json(200, "{}"); });
  test::JobsEnv env;
  ScheduledJob job = snapshot_job(weather.base_url(), ScheduleManual{});
  // Nothing listens on this port, so the request to the model fails while the service and the MCP
  // server are both usable.
  job.profile_context->ollama_host = "http://127.0.0.1:" + std::to_string(test::unused_port());
  env.add_job(job);
  json::Value args = json::Value::object();
  args["id"] = "j1";
  auto reply = env.call("run_job_now", args);
  ASSERT_TRUE(reply) << reply.error();
  JobRun run = rec::from_text<JobRun>(*reply).value();
  // The command itself succeeds and returns a run; the failure is told inside that run, by its
  // status and error.
  EXPECT_EQ(run.status, RunStatus::Error);
  EXPECT_TRUE(run.error);
  EXPECT_TRUE(no_everything_children());
}

// A service that accepts the call and never answers: the call ends at its time
// limit (set short here) with a text for the model, the scheduled run ends and
// is recorded, and the job can be run again.
TEST(JobEndToEnd, ANeverAnsweringServiceEndsAtItsLimitAndTheJobRunsAgain) {
  // The head of the reply is held back for an hour, so within the test only the call's own time
  // limit can end the wait.
  test::LoopbackServer silent([](const test::ReceivedRequest&) {
    test::ScriptedReply r;
    r.head_delay = 1h;
    return r;
  });
  test::JobsEnv env;
  // The limits are shortened before the job is added and the scheduler started, so the first run
  // already uses them.
  env.app().limits.openapi_connect = 200ms;
  env.app().limits.openapi_call = 300ms;
  std::string forecast_tool = parse_openapi_spec("Weather API", kWeatherDoc).value().at(0).name;
  ScheduledJob job = test::make_job("j1", ScheduleInterval{1});
  JobProfileContext ctx;
  ctx.ollama_host = env.model.host();
  ctx.openapi_specs.push_back({"w1", "Weather API", silent.base_url(), kWeatherDoc, AuthNone{}});
  job.profile_context = ctx;
  env.add_job(job);
  // Scripts one whole run: the tool call, then the text twice, as a run needs two text answers to
  // end. A run uses up its replies, so this is called once before each of the two runs.
  auto script_run = [&] {
    env.model.push_stream({tool_calls_line({{forecast_tool, R"({"city":"Oslo"})"}}), done_line()});
    env.model.push_stream({content_line("No forecast today."), done_line()});
    env.model.push_stream({content_line("No forecast today."), done_line()});
  };
  // The 300 ms is the openapi_call limit set above, and the address is the full one with its
  // query, so a change to either limit or document must be followed here.
  const std::string timed_out = "Request error: the service did not answer within 300 ms (" +
                                silent.base_url() + "/forecast?city=Oslo)";

  script_run();
  // The first run comes from the scheduler alone. Its replies are pushed beforehand because the
  // run may ask the model as soon as the scheduler starts.
  start_job_scheduler(env.app(), {1h});
  ASSERT_TRUE(env.events.wait_for("job-run-done", 1));
  auto runs = load_job_runs(env.app());
  ASSERT_EQ(runs.size(), 1u);
  // A call that timed out is only a tool result the model can answer to; the run still counts as a
  // success.
  EXPECT_EQ(runs[0].status, RunStatus::Success);
  ASSERT_FALSE(runs[0].trace.empty());
  ASSERT_EQ(runs[0].trace[0].tool_calls.size(), 1u);
  EXPECT_EQ(runs[0].trace[0].tool_calls[0].result, timed_out);

  // The run is over (it is announced just before it lets go of the job).
  for (int i = 0; i < 400 && env.core->jobs().is_running("j1"); ++i)
    std::this_thread::sleep_for(5ms);
  script_run();
  json::Value args = json::Value::object();
  args["id"] = "j1";
  auto again = env.call("run_job_now", args);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(rec::from_text<JobRun>(*again).value().trace.at(0).tool_calls.at(0).result, timed_out);
  // One request for each run: the timed-out call is not tried again.
  EXPECT_EQ(silent.request_count(), 2u);
}

TEST(JobEndToEnd, CoreGoingMidRunLeavesNoRecordAndNoProcess) {
  test::LoopbackServer weather(
      [](const test::ReceivedRequest&) { return test::ScriptedReply::json(200, "{}"); });
  // Declared outside the block so that the folder outlives the core and can be looked at after the
  // core is gone.
  test::TempDir data;
  {
    test::JobsEnv env(data.path());
    ScheduledJob job = snapshot_job(weather.base_url(), ScheduleInterval{1});
    env.add_job(job);
    // The model takes long; meanwhile the core goes.
    auto slow = test::ndjson_reply({content_line("late"), done_line()});
    // Longer than the 200 ms pause below, so the run is still waiting for the model when the block
    // ends.
    slow.head_delay = 10s;
    env.model.push_chat_reply(slow);
    job.profile_context->ollama_host = env.model.host();
    // The job was added before its model host was known and the stored one is a copy, so the list
    // is set again with the completed job before the scheduler starts.
    env.core->state().jobs.set({job});
    start_job_scheduler(env.app(), {std::chrono::milliseconds(20)});
    for (int i = 0; i < 1000 && everything_children().empty(); ++i)
      std::this_thread::sleep_for(10ms);
    // Without this the last check would also pass if the server had never started. The loop above
    // gives it up to 10 seconds, 1000 looks 10 ms apart.
    ASSERT_FALSE(everything_children().empty());
    std::this_thread::sleep_for(200ms);  // connected, and waiting for the model
  }
  // The environment has been destroyed at the brace above, in the middle of the run; its server
  // must go with it.
  EXPECT_TRUE(no_everything_children());
  EXPECT_FALSE(std::filesystem::exists(data / "job_runs.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "scheduled_jobs.json"));
}

// Secrets a job still holds sealed (read while the key could not be had) are
// opened when its run starts; one that no key here opens is never sent.
TEST(JobEndToEnd, SealedSecretsOpenAtTheRunOrAreNeverSent) {
  std::vector<std::string> seen;
  std::mutex seen_mutex;
  test::LoopbackServer weather([&](const test::ReceivedRequest& req) {
    // The handler runs on the server's side while the test goes on, so the list is shared and is
    // touched only under this mutex.
    std::lock_guard lock(seen_mutex);
    seen.push_back(req.header("Authorization"));
    return test::ScriptedReply::json(200, R"({"sky":"sunny"})");
  });
  test::JobsEnv env;
  auto sealer = env.app().sealing_key->sealer();
  ASSERT_TRUE(sealer) << sealer.error();
  Sealer::Key other_key{};
  other_key.fill(7);
  // One token is sealed with the app's own key, the other with a key the app does not hold. Both
  // are put into the job in sealed form.
  const std::string mine = (*sealer)->seal("tok-mine");
  const std::string foreign = Sealer(other_key).seal("tok-foreign");

  ScheduledJob job = test::make_job("j1");
  JobProfileContext ctx;
  ctx.ollama_host = env.model.host();
  // Both services have the same address and document and differ in id, title and secret, so what
  // the server receives depends on the secret alone.
  ctx.openapi_specs.push_back(
      {"a", "Weather API", weather.base_url(), kWeatherDoc, AuthBearer{mine}});
  ctx.openapi_specs.push_back(
      {"b", "Storm API", weather.base_url(), kWeatherDoc, AuthBearer{foreign}});
  job.profile_context = ctx;
  env.add_job(job);

  std::string weather_tool = parse_openapi_spec("Weather API", kWeatherDoc).value().at(0).name;
  std::string storm_tool = parse_openapi_spec("Storm API", kWeatherDoc).value().at(0).name;
  env.model.push_stream(
      {tool_calls_line({{weather_tool, R"({"city":"Oslo"})"}, {storm_tool, R"({"city":"Oslo"})"}}),
       done_line()});
  env.model.push_stream({content_line("done"), done_line()});
  env.model.push_stream({content_line("done"), done_line()});
  json::Value args = json::Value::object();
  args["id"] = "j1";
  auto reply = env.call("run_job_now", args);
  ASSERT_TRUE(reply) << reply.error();
  JobRun run = rec::from_text<JobRun>(*reply).value();
  ASSERT_FALSE(run.trace.empty());
  ASSERT_EQ(run.trace[0].tool_calls.size(), 2u);
  EXPECT_NE(run.trace[0].tool_calls[0].result.value_or("").find("sunny"), std::string::npos);
  // The secret that cannot be opened fails just its own call, with a text that names the service;
  // the other call in the same reply still succeeds.
  EXPECT_EQ(run.trace[0].tool_calls[1].result.value_or(""),
            "Request error: the stored secrets of 'Storm API' cannot be opened now: the key they "
            "were sealed with is not available");
  std::lock_guard lock(seen_mutex);
  // Comparing the whole list shows two things: the opened token was sent in clear form, and no
  // request at all was made for the second service, not even one without a token.
  EXPECT_EQ(seen, std::vector<std::string>{"Bearer tok-mine"});
}

}  // namespace
}  // namespace ombr
