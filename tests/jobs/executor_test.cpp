// The job executor against the scripted model server: the prompts it sends,
// whole; the tools it offers in snapshot and live mode (connectors faked); the
// answer, the output file, and the job-local servers ended after every run.
#include "jobs/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "engine/dispatch.h"
#include "jobs/fixture.h"
#include "jobs/prompts.h"
#include "jobs/scheduler.h"
#include "support/model_server.h"
#include "support/tool_definition.h"

namespace ombr {
namespace {

using test::at;
using test::content_line;
using test::done_line;
using test::tool_calls_line;

// The operation and its tool schema get the same name, so the name the model is offered is also
// the one a call is matched by.
OpenApiOperation operation(const std::string& name) {
  OpenApiOperation op;
  op.name = name;
  op.method = "GET";
  op.path = "/x";
  op.tool = test::tool_schema(name);
  return op;
}

// Stand-ins for the connectors: documents "parse" into the operations listed
// under their title; servers "connect" into clients counted while they live.
// Installed into each core after it is made, in place of the real ones.
struct FakeConnectors : OpenApiCaller, McpToolHost {
  // A title that is not listed here makes the parse fail, which is how a test gets a broken
  // document.
  std::map<std::string, std::vector<std::string>> operations_by_title;
  std::map<std::string, std::vector<std::string>> tools_by_server;  // by server id
  // Goes up on connecting and down when the last owner lets go of the client, so 0 after a run
  // means the run kept no client.
  std::atomic<int> live_clients{0};
  // Only goes up, so it tells how many connections were made even after all of them have ended.
  std::atomic<int> connected{0};
  // What was called, in order, as "openapi:<spec id>:<name>" or "mcp:<server id>:<name>". Written
  // under calls_mutex; the tests read it once execute_job has returned.
  std::vector<std::string> calls;
  std::mutex calls_mutex;

  // The app keeps a pointer to this object, and the functions capture it, so the fakes must
  // outlive the core. The tests declare them before Env, which is then destroyed first.
  void install(App& app) {
    app.external = {this, this};
    JobConnectors c;
    c.parse_openapi = [this](const std::string& title,
                             const std::string&) -> Result<std::vector<OpenApiOperation>> {
      auto it = operations_by_title.find(title);
      if (it == operations_by_title.end()) return fail("No 'paths' in spec");
      std::vector<OpenApiOperation> ops;
      for (const auto& n : it->second) ops.push_back(operation(n));
      return ops;
    };
    c.connect_mcp = [this](const McpServerConfig& config,
                           App&) -> Result<std::shared_ptr<McpClient>> {
      // A server id without a tool list stands for a server that does not start; the text uses the
      // configured command, as in "cannot start node".
      if (!tools_by_server.contains(config.id)) return fail("cannot start " + config.command);
      ++live_clients;
      ++connected;
      // A client with no transport, counted while it lives.
      return std::shared_ptr<McpClient>(new McpClient, [this](McpClient* client) {
        delete client;
        --live_clients;
      });
    };
    app.job_connectors = std::move(c);
  }

  std::string call_operation(const RegisteredOpenApiSpec& spec, const OpenApiOperation& op,
                             const json::Value&, App&) override {
    std::lock_guard lock(calls_mutex);
    calls.push_back("openapi:" + spec.id + ":" + op.name);
    return "forecast: sunny";
  }
  std::vector<McpToolInfo> tools(const std::string& server_id, McpClient&) override {
    std::vector<McpToolInfo> out;
    // For an id that is not listed, operator[] adds an empty list, so such a client simply has no
    // tools.
    for (const auto& n : tools_by_server[server_id]) out.push_back({n, test::tool_schema(n)});
    return out;
  }
  std::string call_tool(const std::string& server_id, McpClient&, const std::string& name,
                        const json::Value&, App&) override {
    std::lock_guard lock(calls_mutex);
    calls.push_back("mcp:" + server_id + ":" + name);
    return "echoed";
  }
};

struct Env : test::JobsEnv {
  // A silent run ends after two text answers (the first one is nudged).
  void push_answer(const std::string& text) {
    model.push_stream({content_line(text), done_line()});
    model.push_stream({content_line(text), done_line()});
  }
  // Parses the i-th chat request sent to the model. ASSERT macros cannot be used in a function
  // that returns a value, so a missing request is reported by EXPECT and a null value is returned
  // in place of an index past the end.
  json::Value chat_request(size_t i = 0) {
    auto bodies = model.chat_bodies();
    EXPECT_GT(bodies.size(), i);
    return bodies.size() > i ? json::parse(bodies[i]).value() : json::Value();
  }
  // The tool names of the i-th chat request in the order they were sent, so tests can check the
  // order too. A request without a "tools" member gives an empty list.
  std::vector<std::string> offered(size_t i = 0) {
    std::vector<std::string> names;
    json::Value req = chat_request(i);
    if (const json::Value* tools = req.find("tools"))
      for (const auto& t : tools->as_array())
        names.push_back(*t.find("function")->find_string("name"));
    return names;
  }
};

// The content of message i; the prompt tests read the system prompt at 0 and the user message at
// 1.
std::string message_content(const json::Value& req, size_t i) {
  return *req.find("messages")->as_array().at(i).find_string("content");
}

// Each title becomes a service with the id "spec-" plus the title, so "Weather" shows up in the
// recorded calls as "openapi:spec-Weather:...". The document is just "{}" because the fake parser
// looks at the title alone, and the address is not contacted because the fake answers the calls.
JobProfileContext snapshot_with(std::vector<std::string> spec_titles,
                                std::vector<std::string> server_ids) {
  JobProfileContext ctx;
  for (const auto& t : spec_titles)
    ctx.openapi_specs.push_back({"spec-" + t, t, "http://127.0.0.1:9", "{}", AuthNone{}});
  for (const auto& id : server_ids)
    ctx.mcp_servers.push_back({id, "Server " + id, "node", {}, {}, AuthNone{}});
  return ctx;
}

// Written out here in full, so a change to the closing text of the system prompt fails these tests
// until it is repeated here.
const char* kClosing =
    "\n\nIMPORTANT: Always finish with a written summary or report of what you found or did. "
    "Never end on a tool call alone \u2014 always produce a final text response.";

TEST(JobExecutor, PromptsAreSentWhole) {
  // The prompt gives the date in local time. Berlin is at +01:00 in December, the offset used in
  // the clock settings below, so 09:05 there is 09:05 in the text on a machine in any zone.
  test::ScopedTz zone("Europe/Berlin");
  const char* date =
      "Current date and time: Monday, 14 December 2026 at 09:05 (2026-12-14_09-05)\n\n";

  {  // A job with steps, live mode with allowed folders.
    Env env;
    // The 59 seconds show that the time is cut to the minute and not rounded: the prompt says
    // 09:05, not 09:06.
    env.clock.set(at("2026-12-14T09:05:59+01:00"));
    env.core->state().allowed_dirs.set({"/home/u/docs", "/srv/share"});
    ScheduledJob job = test::make_job("j1");
    // The prompt may be empty because the user message is built from the steps.
    job.prompt = "";
    job.steps = {JobStep{"a", "text", "Collect the figures", std::nullopt, std::nullopt},
                 JobStep{"b", "tool", "Save them", "write_file", "path /tmp/x"}};
    env.push_answer("done");
    JobExecution run = execute_job(job, env.app());
    EXPECT_FALSE(run.error) << *run.error;
    json::Value req = env.chat_request();
    // The parts come in a fixed order: date, step prompt, folders, closing text. The folders are
    // joined with a comma and a space.
    EXPECT_EQ(message_content(req, 0),
              std::string(date) + std::string(kStepExecutorPrompt) +
                  "\n\nYou have access to these folders on the user's computer: /home/u/docs, "
                  "/srv/share. Always use full absolute paths when accessing files. Never use '.' "
                  "or '~'." +
                  kClosing);
    // Steps are numbered from 1 and separated by a blank line. A text step gives only its text; a
    // tool step adds a line with the tool's name and one with the hint for its arguments.
    EXPECT_EQ(message_content(req, 1),
              "Execute the following 2 steps IN ORDER. Do not skip any step.\n"
              "After each step output: checkmark Step N complete: [one line summary]\n\n"
              "STEP 1 \u2014 Collect the figures\n\n"
              "STEP 2 \u2014 Save them\nCall tool: write_file\nArguments hint: path /tmp/x");
    // One system and one user message, nothing else.
    EXPECT_EQ(req.find("messages")->as_array().size(), 2u);
    EXPECT_EQ(*req.find_string("model"), "m1");
  }
  {  // A job with a prompt, no folders: the default prompt.
    Env env;
    env.clock.set(at("2026-12-14T09:05:00+01:00"));
    ScheduledJob job = test::make_job("j2");
    env.push_answer("done");
    execute_job(job, env.app());
    json::Value req = env.chat_request();
    // With no folders allowed the folder paragraph is left out whole, so the closing text follows
    // the default prompt directly.
    EXPECT_EQ(message_content(req, 0),
              std::string(date) +
                  "You are a helpful assistant. Complete the user's request thoroughly." +
                  kClosing);
    EXPECT_EQ(message_content(req, 1), "Summarise the news.");
  }
  {  // An empty system prompt of its own; the snapshot's folders, not the live ones.
    Env env;
    env.clock.set(at("2026-12-14T09:05:00+01:00"));
    env.core->state().allowed_dirs.set({"/live"});
    ScheduledJob job = test::make_job("j3");
    // Empty is not the same as unset: the default prompt does not take its place. The date's two
    // line breaks are then followed by the two that begin the folder paragraph.
    job.system_prompt = "";
    job.profile_context = JobProfileContext{};
    job.profile_context->allowed_dirs = {"/snap"};
    env.push_answer("done");
    execute_job(job, env.app());
    EXPECT_EQ(message_content(env.chat_request(), 0),
              std::string(date) +
                  "\n\nYou have access to these folders on the user's computer: /snap. Always use "
                  "full absolute paths when accessing files. Never use '.' or '~'." +
                  kClosing);
  }
}

TEST(JobExecutor, ToolSetsBySnapshotAndSteps) {
  FakeConnectors fakes;
  fakes.operations_by_title = {{"Weather", {"weather_forecast", "weather_alerts"}}};
  fakes.tools_by_server = {{"s1", {"srv_echo", "srv_add"}}, {"live", {"live_tool"}}};

  ScheduledJob mcp_step_job = test::make_job("j");
  // Switched on so that its absence from the lists below has a cause: the job has a tool step, and
  // that step does not name read_file.
  mcp_step_job.enabled_builtin_tools = {"read_file"};
  mcp_step_job.steps = {JobStep{"a", "tool", "Echo", "srv_echo", std::nullopt}};

  {  // Snapshot: only the named MCP tool.
    Env env;
    fakes.install(env.app());
    ScheduledJob job = mcp_step_job;
    // "Broken" fails to parse and "missing" fails to connect, yet the run goes on with what is
    // left. Of that, only srv_echo is named by a step, so srv_add and both weather operations are
    // dropped.
    job.profile_context = snapshot_with({"Weather", "Broken"}, {"s1", "missing"});
    env.push_answer("ok");
    execute_job(job, env.app());
    EXPECT_EQ(env.offered(), std::vector<std::string>{"srv_echo"});
    EXPECT_EQ(fakes.live_clients, 0);
  }
  {  // Live mode: no built-in tool, but every operation and every live MCP tool.
    Env env;
    fakes.install(env.app());
    // A live service already holds its parsed operations, so its title need not be known to the
    // fake parser in a special way.
    env.core->state().openapi_specs.set(
        {RegisteredOpenApiSpec{"w", "Weather", "http://x", AuthNone{}, {operation("live_op")}}});
    env.core->state().mcp_clients.with(
        [&](McpClientMap& clients) { clients["live"] = std::make_shared<McpClient>(); });
    env.push_answer("ok");
    execute_job(mcp_step_job, env.app());
    // The step's srv_echo does not exist here, and still nothing is filtered out by name: the
    // operation comes first, then the server's tool.
    EXPECT_EQ(env.offered(), (std::vector<std::string>{"live_op", "live_tool"}));
  }
  {  // Snapshot without tool steps: enabled built-ins, every operation, MCP tools
     // less the disabled one.
    Env env;
    fakes.install(env.app());
    ScheduledJob job = test::make_job("j");
    // The unknown name is dropped without an error. The order of this list does not matter either:
    // web_search is named first, but read_file is offered first.
    job.enabled_builtin_tools = {"web_search", "read_file", "no_such_tool"};
    job.steps = {JobStep{"a", "text", "Just do it", std::nullopt, std::nullopt}};
    job.profile_context = snapshot_with({"Weather"}, {"s1"});
    // A disabled tool is matched by its whole name: srv_add goes, while "add" equals no offered
    // name and changes nothing.
    job.profile_context->disabled_mcp_tools = {"srv_add", "add"};
    env.push_answer("ok");
    execute_job(job, env.app());
    EXPECT_EQ(env.offered(),
              (std::vector<std::string>{"read_file", "web_search", "weather_forecast",
                                        "weather_alerts", "srv_echo"}));
  }
  {  // A tool step with an empty name: step tools that nothing matches.
    Env env;
    fakes.install(env.app());
    ScheduledJob job = test::make_job("j");
    job.enabled_builtin_tools = {"read_file"};
    // An empty tool name still counts as a name. The step filter is therefore on, and since no
    // tool is called "", nothing is offered at all, unlike the job above with only a text step.
    job.steps = {JobStep{"a", "tool", "Odd", "", std::nullopt}};
    job.profile_context = snapshot_with({"Weather"}, {"s1"});
    env.push_answer("ok");
    execute_job(job, env.app());
    EXPECT_TRUE(env.offered().empty());
  }
}

TEST(JobExecutor, PreselectionAsksWithTheJobPromptOnlyForBuiltins) {
  FakeConnectors fakes;
  fakes.tools_by_server = {{"s1", {"srv_echo"}}};
  Env env;
  fakes.install(env.app());
  ScheduledJob job = test::make_job("j");
  job.prompt = "stored prompt";
  job.steps = {JobStep{"a", "text", "The step text", std::nullopt, std::nullopt}};
  // Thirteen built-in tools, one more than the 12 up to which no pre-selection is made.
  job.enabled_builtin_tools = {"list_files",          "read_file",        "write_file",
                               "search_files",        "search_in_files",  "get_file_info",
                               "list_directory_tree", "create_directory", "move_file",
                               "delete_file",         "find_old_files",   "web_search",
                               "fetch_webpage"};
  job.profile_context = snapshot_with({}, {"s1"});
  // The reply also names srv_echo, which was not among the tools asked about; the check at the end
  // shows it is offered once, not twice.
  env.model.push_selection(R"(["read_file", "srv_echo"])");
  env.push_answer("ok");
  execute_job(job, env.app());
  auto selection = env.model.selection_bodies();
  ASSERT_EQ(selection.size(), 1u);
  // The question uses the stored prompt even though the job has steps, and the next checks show
  // that neither the step text nor the MCP tool is part of it.
  EXPECT_NE(selection[0].find("User request: stored prompt"), std::string::npos);
  EXPECT_EQ(selection[0].find("The step text"), std::string::npos);
  EXPECT_EQ(selection[0].find("srv_echo"), std::string::npos);
  // srv_echo is offered whatever the selection says; pre-selection cut the thirteen built-in tools
  // down to read_file.
  EXPECT_EQ(env.offered(), (std::vector<std::string>{"read_file", "srv_echo"}));
}

// The job's tool switches are its access rights: pre-selection narrows what the
// model is shown, not what it may call.
TEST(JobExecutor, SwitchedOnToolsStayCallableAfterPreselectionSwitchedOffOnesAreRefused) {
  Env env;
  test::TempDir files;
  std::string kept = files / "kept.txt";
  std::ofstream(kept) << "x";
  ScheduledJob job = test::make_job("j");
  // More than 12 switched on: pre-selection runs; delete_file is switched off.
  job.enabled_builtin_tools = {"list_files",           "read_file",        "write_file",
                               "search_files",         "search_in_files",  "get_file_info",
                               "list_directory_tree",  "create_directory", "move_file",
                               "get_current_datetime", "find_old_files",   "web_search",
                               "fetch_webpage"};
  env.model.push_selection(R"(["read_file"])");
  // Calls two tools the model was not shown: list_files, which is switched on, and delete_file,
  // which is not. The paths are pasted into the JSON as they are, so they must not contain quotes
  // or backslashes.
  env.model.push_stream({tool_calls_line({{"list_files", R"({"path":")" + files.path() + R"("})"},
                                          {"delete_file", R"({"path":")" + kept + R"("})"}}),
                         done_line()});
  env.push_answer("done");
  JobExecution run = execute_job(job, env.app());
  EXPECT_EQ(env.offered(), (std::vector<std::string>{"read_file"}));
  ASSERT_FALSE(run.trace.empty());
  ASSERT_EQ(run.trace[0].tool_calls.size(), 2u);
  // The listing names the file, so list_files really ran although pre-selection had left it out.
  EXPECT_NE(run.trace[0].tool_calls[0].result.value_or("").find("kept.txt"), std::string::npos);
  EXPECT_EQ(run.trace[0].tool_calls[1].result, "Unknown tool: delete_file");
  // The refusal came before anything touched the file.
  EXPECT_TRUE(std::filesystem::exists(kept));
}

// As in chat turns, a call runs in the source that offered its name, and of
// same-named tools only the first in dispatch order is offered.
TEST(JobExecutor, ACallRunsInTheSourceThatOfferedItsName) {
  FakeConnectors fakes;
  fakes.operations_by_title = {{"Delete", {"delete_file"}}, {"Weather", {"weather_forecast"}}};
  fakes.tools_by_server = {{"s1", {"weather_forecast", "srv_echo"}}};
  test::TempDir files;
  std::string kept = files / "kept.txt";
  std::ofstream(kept) << "x";
  const std::string call_args = R"({"path":")" + kept + R"("})";

  struct Case {
    std::vector<std::string> builtins;
    std::vector<std::string> offered;
    std::vector<std::string> calls;  // what the fakes served
    bool file_survives;
  } cases[] = {
      // The built-in delete_file is switched off: the service's operation runs.
      {{},
       {"delete_file", "weather_forecast", "srv_echo"},
       {"openapi:spec-Delete:delete_file", "openapi:spec-Weather:weather_forecast"},
       true},
      // Switched on, the built-in keeps the name; the operation is left out.
      {{"delete_file"},
       {"delete_file", "weather_forecast", "srv_echo"},
       {"openapi:spec-Weather:weather_forecast"},
       false},
  };
  // Each case has its own core, but the fakes and the file are shared. The case that deletes the
  // file must stay last, as the file is not created again between cases.
  for (const auto& c : cases) {
    Env env;
    fakes.install(env.app());
    // Calls of the earlier case would otherwise be counted in this one.
    fakes.calls.clear();
    ScheduledJob job = test::make_job("j");
    job.enabled_builtin_tools = c.builtins;
    job.profile_context = snapshot_with({"Delete", "Weather"}, {"s1"});
    // weather_forecast exists both as an operation and as a tool of s1. Services come before
    // servers, so it is offered once and the call is recorded for spec-Weather, not for s1.
    env.model.push_stream(
        {tool_calls_line({{"delete_file", call_args}, {"weather_forecast", "{}"}}), done_line()});
    env.push_answer("done");
    execute_job(job, env.app());
    EXPECT_EQ(env.offered(), c.offered);
    EXPECT_EQ(fakes.calls, c.calls);
    // The fake operation only records its call, so the file stays in the first case; in the second
    // the built-in tool really removes it.
    EXPECT_EQ(std::filesystem::exists(kept), c.file_survives);
  }
}

TEST(JobExecutor, SnapshotToolsAreCalledOnTheRunsOwnServicesAndServersThenEnded) {
  FakeConnectors fakes;
  fakes.operations_by_title = {{"Weather", {"weather_forecast"}}};
  fakes.tools_by_server = {{"s1", {"srv_echo"}}};
  Env env;
  fakes.install(env.app());
  env.core->state().ollama_host.set("http://127.0.0.1:9");  // not used: the snapshot's host is
  ScheduledJob job = test::make_job("j");
  job.profile_context = snapshot_with({"Weather"}, {"s1"});
  job.profile_context->ollama_host = env.model.host();
  // Both calls are in one reply and are served in that order. With the two text answers pushed
  // next, the trace has three entries.
  env.model.push_stream({tool_calls_line({{"weather_forecast", R"({"city":"Oslo"})"},
                                          {"srv_echo", R"({"text":"hi"})"}}),
                         done_line()});
  env.push_answer("Sunny, and the echo said hi.");
  JobExecution run = execute_job(job, env.app());
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.output, "Sunny, and the echo said hi.");
  EXPECT_EQ(fakes.calls,
            (std::vector<std::string>{"openapi:spec-Weather:weather_forecast", "mcp:s1:srv_echo"}));
  ASSERT_EQ(run.trace.size(), 3u);
  EXPECT_EQ(run.trace[0].tool_calls.at(1).result, "echoed");
  EXPECT_EQ(fakes.live_clients, 0);

  // With the model server down the run fails, and its servers end all the same.
  job.profile_context->ollama_host = "http://127.0.0.1:" + std::to_string(test::unused_port());
  JobExecution failed = execute_job(job, env.app());
  ASSERT_TRUE(failed.error);
  // The second run made a connection of its own, one for each run, and did so although its model
  // could not be reached. The count of live clients is back at 0 all the same.
  EXPECT_EQ(fakes.connected, 2);
  EXPECT_EQ(fakes.live_clients, 0);
}

TEST(JobExecutor, OutputAndOutputFile) {
  test::TempDir out;
  Env env;
  ScheduledJob job = test::make_job("j");

  // The last assistant text that is not blank, unchanged.
  env.model.push_stream({content_line("  The report.\n"), done_line()});
  env.model.push_stream({content_line(" \n "), done_line()});
  // The format follows the file's extension in any case of letters: .PDF gives a real PDF, known
  // by its first bytes.
  job.output_file = out / "report.PDF";
  JobExecution run = execute_job(job, env.app());
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.output, "  The report.\n");
  EXPECT_TRUE(test::read_bytes(out / "report.PDF").starts_with("%PDF-"));

  // No answer: no file written, the earlier one stays.
  test::TempDir out2;
  std::string kept = out2 / "answer.txt";
  {
    std::ofstream f(kept);
    f << "earlier";
  }
  job.output_file = kept;
  // Two empty answers end the run with an empty output and no error, so the earlier file content
  // is not overwritten with nothing.
  env.model.push_stream({content_line(""), done_line()});
  env.model.push_stream({content_line(""), done_line()});
  run = execute_job(job, env.app());
  EXPECT_EQ(run.output, "");
  EXPECT_FALSE(run.error);
  EXPECT_EQ(test::read_bytes(kept), "earlier");

  // A file that cannot be written is the run's error, not a success.
  job.output_file = out / "no-such-folder/answer.txt";
  env.push_answer("text");
  run = execute_job(job, env.app());
  // The answer is kept in the run even though writing it failed, so the text is not lost with the
  // file.
  EXPECT_EQ(run.output, "text");
  ASSERT_TRUE(run.error);
  EXPECT_TRUE(run.error->starts_with("Error")) << *run.error;
}

TEST(JobExecutor, StepLimitIsNoError) {
  Env env;
  ScheduledJob job = test::make_job("j");
  job.enabled_builtin_tools = {"get_current_datetime"};
  // Every reply calls a tool, so the run never ends by itself. Each one carries a text as well,
  // "step 0" to "step 24", which tells which step the output came from.
  for (int i = 0; i < 25; ++i)
    env.model.push_stream(
        {tool_calls_line({{"get_current_datetime", "{}"}}, "step " + std::to_string(i)),
         done_line()});
  JobExecution run = execute_job(job, env.app());
  EXPECT_FALSE(run.error);
  // At the limit the text that came with the last tool call becomes the output, and the run ends
  // without an error.
  EXPECT_EQ(run.output, "step 24");
  EXPECT_EQ(run.trace.size(), 25u);
  // The run stops after 25 requests; no further one is sent to ask for a closing answer.
  EXPECT_EQ(env.model.chat_bodies().size(), 25u);
}

}  // namespace
}  // namespace ombr
