#pragma once
// The job executor: runs one job unattended, from its stored record to its
// answer. It builds the user message (from the steps, else the prompt) and the
// system prompt, assembles the tools, runs the agent loop silently for at most
// 25 steps on a conversation of its own, writes the answer to the job's output
// file and gives back what the run recording needs.
//
// Snapshot mode (the job carries `profile_context`): the snapshot's model host,
// allowed folders, OpenAPI services and MCP servers, the servers started for
// this run alone and ended when its loop returns. Live mode: what AppState holds.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "engine/assembly.h"
#include "engine/dispatch.h"
#include "json/datetime.h"
#include "records/types.h"
#include "util/result.h"

namespace ombr {

struct App;

inline constexpr uint64_t kJobMaxSteps = 25;

struct JobExecution {
  Instant started_at;
  std::string output;
  std::optional<std::string> error;
  std::vector<TraceStep> trace;
};

// The MCP connections of one snapshot run, behind a lock of their own (held
// for a whole MCP call, like the live ones). They can be closed from outside the
// run, when the app quits while the run goes on.
class JobConnections {
 public:
  JobConnections() = default;
  ~JobConnections() { close(); }
  JobConnections(const JobConnections&) = delete;
  JobConnections& operator=(const JobConnections&) = delete;

  // Keeps the connection under `id`, closing one already there. Once closed,
  // nothing is kept: the client is dropped at once (its process ends).
  void add(const std::string& id, std::shared_ptr<McpClient> client);
  // Ends every connection (their processes with them); later adds are refused.
  void close();

  Locked<McpClientMap>& clients() { return m_clients; }

 private:
  Locked<McpClientMap> m_clients;
  bool m_closed = false;  // under m_clients' lock
};

// Runs the job (its own copy). Never fails: the loop's failure, or a failed
// write of the output file, becomes `error`. `connections` receives a snapshot
// run's MCP connections (one of its own is made when none is given); they are
// closed when the loop returns.
JobExecution execute_job(const ScheduledJob& job, App& app,
                         std::shared_ptr<JobConnections> connections = nullptr);

// The step tool set: the tool names of the tool steps (an empty name counts).
NameSet job_step_tools(const std::vector<JobStep>& steps);

// The answer of a run: the content of the last assistant message that is not
// blank, unchanged; empty when there is none.
std::string job_output(const std::vector<ChatMessage>& conversation);

}  // namespace ombr
