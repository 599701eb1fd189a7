#include "jobs/executor.h"

#include <fmt/format.h>

#include "core/app.h"
#include "engine/agent.h"
#include "engine/assembly.h"
#include "engine/preselect.h"
#include "jobs/job_files.h"
#include "jobs/prompts.h"
#include "jobs/trace.h"
#include "tools/documents.h"
#include "tools/schemas.h"
#include "util/utf8.h"

namespace ombr {

namespace {

// What one run works with, apart from its conversation.
struct RunSetup {
  std::string host;
  std::vector<std::string> allowed_dirs;
  std::vector<RegisteredOpenApiSpec> openapi_specs;
  std::string system_prompt;
  ToolOffer tools;
  Locked<McpClientMap>* mcp = nullptr;  // the live connections, or the run's own
};

// The run's first message: the steps as one prompt when the job has them, else
// its prompt.
ChatMessage job_user_message(const ScheduledJob& job) {
  ChatMessage user;
  user.role = "user";
  user.content = job.steps.empty() ? job.prompt : build_job_steps_prompt(job.steps);
  return user;
}

// The model host, the allowed folders and (live mode) the registered services
// the run works with, and its system prompt.
RunSetup run_setup(const ScheduledJob& job, const JobProfileContext* snapshot, App& app) {
  AppState& state = app.state;
  RunSetup setup;
  setup.host =
      snapshot && !snapshot->ollama_host.empty() ? snapshot->ollama_host : state.ollama_host.copy();
  if (snapshot) {
    setup.allowed_dirs = snapshot->allowed_dirs;
  } else {
    setup.openapi_specs = state.openapi_specs.copy();
    setup.allowed_dirs = state.allowed_dirs.copy();
  }
  setup.system_prompt =
      build_job_system_prompt(job.system_prompt, !job.steps.empty(),
                              app.clock.to_local(app.clock.now_utc()), setup.allowed_dirs);
  return setup;
}

// The job's built-in tools. Tool switches are access rights: every built-in
// tool the job offers stays callable, also one that pre-selection leaves out of
// what the model is shown. Only the built-in tools go through pre-selection,
// and only when no step names its tools.
void add_builtin_tools(const ScheduledJob& job, const NameSet& step_tools, App& app,
                       RunSetup& setup) {
  std::vector<ToolSchema> builtins = setup.tools.claim(builtin_tools(
      collect_job_tool_schemas(get_builtin_schemas(), step_tools, job.enabled_builtin_tools)));
  setup.tools.tools =
      step_tools.empty() ? preselect_tools({setup.host, job.model, job.prompt, std::move(builtins)},
                                           app.limits.preselect_request)
                         : std::move(builtins);
}

// Snapshot mode: the snapshot's services parsed and its servers connected for
// this run. A service that does not parse and a server that does not connect
// are left out without a word.
void add_snapshot_tools(const JobProfileContext& snapshot, const NameSet& step_tools, App& app,
                        JobConnections& connections, RunSetup& setup) {
  const JobConnectors& connectors = app.job_connectors;
  for (const JobOpenAPISpec& entry : snapshot.openapi_specs) {
    if (!connectors.parse_openapi) break;
    auto ops = connectors.parse_openapi(entry.title, entry.spec_json);
    if (!ops) continue;
    setup.openapi_specs.push_back(
        RegisteredOpenApiSpec{entry.id, entry.title, entry.base_url, entry.auth, std::move(*ops)});
    setup.tools.add(collect_job_operation_tool_schemas(setup.openapi_specs,
                                                       setup.openapi_specs.size() - 1, step_tools));
  }
  McpToolHost* host = app.external.mcp;
  for (const JobMCPServer& server : snapshot.mcp_servers) {
    if (!connectors.connect_mcp) break;
    McpServerConfig config{server.id,   server.name, server.command,
                           server.args, server.env,  server.auth};
    auto client = connectors.connect_mcp(config, app);
    if (!client || !*client) continue;
    if (host) {
      setup.tools.add(collect_job_mcp_tool_schemas(server.id, host->tools(server.id, **client),
                                                   snapshot.disabled_mcp_tools, step_tools));
    }
    connections.add(server.id, std::move(*client));
  }
  setup.mcp = &connections.clients();
}

// Live mode: every registered operation and every tool of every live
// connection, with no filter.
void add_live_tools(App& app, RunSetup& setup) {
  setup.tools.add(collect_openapi_tool_schemas(setup.openapi_specs));
  setup.tools.add(collect_all_mcp_tool_schemas(app.external.mcp, app.state.mcp_clients));
  setup.mcp = &app.state.mcp_clients;
}

// The agent loop's request: silent, at most 25 steps, on the run's own
// conversation.
AgentRunRequest job_request(const ScheduledJob& job, App& app,
                            Locked<std::vector<ChatMessage>>& conversation, RunSetup& setup) {
  AgentRunRequest req{.app = app, .conversation = conversation, .mcp = *setup.mcp};
  req.access = std::move(setup.tools.access);
  req.left_out = std::move(setup.tools.left_out);
  req.host = setup.host;
  req.model = job.model;
  req.system_prompt = std::move(setup.system_prompt);
  req.tools = std::move(setup.tools.tools);
  req.openapi_specs = std::move(setup.openapi_specs);
  req.allowed_dirs = std::move(setup.allowed_dirs);
  req.web_search_results = 10;
  req.max_steps = kJobMaxSteps;
  req.silent = true;
  return req;
}

// Writes a non-empty answer to the job's output file when it names one. A
// failed write is the run's failure too: the user asked for the file.
void write_output_file(const ScheduledJob& job, JobExecution& result) {
  if (!job.output_file || result.output.empty()) return;
  if (auto written = route_save_document(*job.output_file, result.output); !written) {
    result.error =
        result.error ? fmt::format("{}\n{}", *result.error, written.error()) : written.error();
  }
}

}  // namespace

void JobConnections::add(const std::string& id, std::shared_ptr<McpClient> client) {
  std::shared_ptr<McpClient> dropped;
  m_clients.with([&](McpClientMap& clients) {
    if (m_closed) {
      dropped = std::move(client);
    } else {
      auto& slot = clients[id];
      dropped = std::move(slot);
      slot = std::move(client);
    }
  });
  // `dropped` goes here, outside the lock: ending a process may take a moment.
}

void JobConnections::close() {
  McpClientMap ended;
  m_clients.with([&](McpClientMap& clients) {
    m_closed = true;
    ended.swap(clients);
  });
}

NameSet job_step_tools(const std::vector<JobStep>& steps) {
  NameSet names;
  for (const JobStep& step : steps)
    if (step.step_type == "tool" && step.tool_name) names.insert(*step.tool_name);
  return names;
}

std::string job_output(const std::vector<ChatMessage>& conversation) {
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    if (it->role != "assistant" || !it->content) continue;
    if (!trim_white_space(*it->content).empty()) return *it->content;
  }
  return {};
}

JobExecution execute_job(const ScheduledJob& stored, App& app,
                         std::shared_ptr<JobConnections> connections) {
  // Secrets read while the sealing key could not be had are opened now when it
  // can; those still sealed are refused by the connectors, never sent.
  std::optional<ScheduledJob> opened = job_with_secrets_opened(app, stored);
  const ScheduledJob& job = opened ? *opened : stored;
  JobExecution result;
  result.started_at = app.clock.now_utc();
  const JobProfileContext* snapshot = job.profile_context ? &*job.profile_context : nullptr;

  Locked<std::vector<ChatMessage>> conversation{std::vector<ChatMessage>{job_user_message(job)}};
  RunSetup setup = run_setup(job, snapshot, app);
  NameSet step_tools = job_step_tools(job.steps);
  add_builtin_tools(job, step_tools, app, setup);
  if (snapshot) {
    if (!connections) connections = std::make_shared<JobConnections>();
    add_snapshot_tools(*snapshot, step_tools, app, *connections, setup);
  } else {
    add_live_tools(app, setup);
  }

  Status loop = run_agent_loop(job_request(job, app, conversation, setup));
  if (snapshot) connections->close();

  std::vector<ChatMessage> history = conversation.copy();
  result.trace = build_run_trace(history);
  result.output = job_output(history);
  if (!loop) result.error = loop.error();
  write_output_file(job, result);
  return result;
}

}  // namespace ombr
