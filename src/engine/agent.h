#pragma once
// The agent loop shared by chat turns and job runs: each step sends the system
// prompt and the whole conversation to the model (streamed), runs the tool calls
// of the answer through the dispatch and appends everything to the conversation,
// until a final answer, the step limit or a failed request. Chat turns run it
// with events (silent = false, 10 steps); job runs silently with text-answer
// nudges (25 steps). No lock is held across a request or a tool call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/locked.h"
#include "engine/dispatch.h"
#include "records/types.h"
#include "tools/builtin.h"  // kToolResultLimit
#include "util/result.h"

namespace ombr {

struct App;

inline constexpr std::string_view kEmptyAnswerNudge = "Please respond to my previous request.";
inline constexpr std::string_view kTextAnswerNudge =
    "Continue executing the workflow. Call the next tool now. Do not output text \xE2\x80\x94 call "
    "the "
    "tool directly.";
inline constexpr std::string_view kStepLimitText =
    "Stopped: reached maximum steps without a final answer.";
inline constexpr uint64_t kMaxTextNudges = 20;

// What one run works with. The app, the conversation and the connections are
// the caller's and outlive the run.
struct AgentRunRequest {
  App& app;
  Locked<std::vector<ChatMessage>>& conversation;  // already holds the user message
  Locked<McpClientMap>& mcp;                       // the live connections, or a job's own
  std::string host;
  std::string model;
  std::string system_prompt;  // first message of every request, never stored
  std::vector<ToolSchema> tools;  // what the model is shown
  // The tools the dispatch serves, each in the source that offered it (the
  // run's access rights). A run grants every tool it offered before
  // pre-selection, which only narrows what the model is shown.
  ToolAccess access;
  std::vector<LeftOutTool> left_out;  // same-named tools left out of the request
  std::optional<ChatOptions> options;
  std::optional<std::string> keep_alive;
  std::vector<RegisteredOpenApiSpec> openapi_specs;
  std::vector<std::string> allowed_dirs;
  uint64_t web_search_results = 10;
  uint64_t max_steps = 10;
  bool silent = false;
};

// Succeeds after a final answer, a second empty answer or the step limit; fails
// with the text of a failed model request.
Status run_agent_loop(const AgentRunRequest& req);

// A tool result as the model gets it: results over 6000 bytes (except those of
// compose_email) are cut at a character boundary and marked with the full length.
// read_file cuts its own, since it never holds a large file whole, and so do the
// MCP tools and OpenAPI operations (their connectors cut while they write the
// text, so a long reply is never held as a whole text): the loop passes their
// texts on as they come.
std::string cut_tool_result(std::string_view tool_name, std::string result);

}  // namespace ombr
