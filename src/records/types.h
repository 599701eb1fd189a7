#pragma once
// The system's records: what crosses the command boundary, is exchanged with the
// model server, is emitted as an event or is stored in the data folder. Their JSON
// forms are declared in records/forms.h.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/datetime.h"
#include "json/shared.h"
#include "json/value.h"

namespace ombr {

// ---- Authorization of an OpenAPI service or an HTTP MCP server -------------
struct AuthNone {};
struct AuthBearer {
  std::string bearer_token;
};
struct AuthApiKey {
  std::string api_key_header;
  std::string api_key_value;
};
struct AuthBasic {
  std::string basic_username;
  std::string basic_password;
};
struct AuthOAuth2 {
  std::string token_url;
  std::string client_id;
  std::string client_secret;
  std::string scope;
  std::string authorization_url;
  std::string access_token;
  std::string refresh_token;
};
// Tagged by "type": "none", "bearer", "apikey", "basic", "oauth2".
using AuthConfig = std::variant<AuthNone, AuthBearer, AuthApiKey, AuthBasic, AuthOAuth2>;

// ---- Scheduled jobs ---------------------------------------------------------
struct ScheduleDaily {
  uint32_t hour = 0;
  uint32_t minute = 0;
};
struct ScheduleInterval {
  uint32_t hours = 0;
};
struct ScheduleWeekly {
  uint32_t weekday = 0;  // 0 = Monday
  uint32_t hour = 0;
  uint32_t minute = 0;
};
struct ScheduleManual {};
// Tagged by "type": "Daily", "Interval", "Weekly", "Manual".
using JobSchedule = std::variant<ScheduleDaily, ScheduleInterval, ScheduleWeekly, ScheduleManual>;

struct JobStep {
  std::string id;
  std::string step_type;
  std::optional<std::string> instruction;
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_hint;
};

struct JobOpenAPISpec {
  std::string id;
  std::string title;
  std::string base_url;
  std::string spec_json;
  AuthConfig auth;
};

struct JobMCPServer {
  std::string id;
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  AuthConfig auth;
};

struct JobProfileContext {
  std::string ollama_host;
  std::vector<std::string> allowed_dirs;
  std::vector<JobOpenAPISpec> openapi_specs;
  std::vector<JobMCPServer> mcp_servers;
  std::vector<std::string> disabled_mcp_tools;
  std::string snapshot_at;
};

struct ScheduledJob {
  std::string id;
  std::string name;
  bool enabled = false;
  JobSchedule schedule;
  std::string prompt;
  std::string model;
  std::optional<std::string> system_prompt;
  std::vector<std::string> enabled_builtin_tools;
  std::optional<std::string> output_file;
  Instant created_at;
  std::optional<Instant> last_run_at;
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;
  std::optional<JobProfileContext> profile_context;
  std::vector<JobStep> steps;
};

// ---- Runs -------------------------------------------------------------------
enum class RunStatus { Success, Error };

struct TraceToolCall {
  std::string name;
  std::string args;
  std::optional<std::string> result;
};

struct TraceStep {
  uint64_t step = 0;
  std::optional<std::string> llm_text;
  std::vector<TraceToolCall> tool_calls;
};

struct JobRun {
  std::string id;
  std::string job_id;
  std::string job_name;
  Instant started_at;
  Instant finished_at;
  uint64_t duration_ms = 0;
  RunStatus status = RunStatus::Success;
  std::string output;
  std::optional<std::string> error;
  std::vector<TraceStep> trace;
  std::optional<std::string> profile_name;
  std::optional<Instant> ran_at;  // read, kept, never written
};

// ---- Tools ------------------------------------------------------------------
struct ToolFunction {
  std::string name;
  std::string description;
  json::Shared parameters;  // shared by every turn that offers the tool
};

struct ToolSchema {
  std::string type;
  ToolFunction function;
};

// ---- The chat turn's argument -----------------------------------------------
struct SendMessageArgs {
  std::string model;
  std::string message;
  std::string system_prompt;
  std::vector<ToolSchema> tools;
  std::vector<std::string> image_paths;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<int32_t> top_k;
  std::optional<double> repeat_penalty;
  std::optional<int64_t> seed;
  std::optional<int32_t> num_ctx;
  std::optional<int32_t> num_predict;
  std::optional<std::vector<std::string>> stop;
  std::optional<std::string> keep_alive;
  uint64_t web_search_results = 10;
  std::vector<std::string> disabled_mcp_tools;
  std::vector<std::string> enabled_mcp_server_ids;
};

// ---- Model-server wire records ----------------------------------------------
// A tool call as the server sends it. `id` and `index` are kept as received and
// echoed back, so that a server that pairs results with calls can do so.
struct WireToolFunction {
  std::string name;
  json::Value arguments;
  std::optional<int64_t> index;  // the call's place among the reply's calls
};

struct WireToolCall {
  WireToolFunction function;
  std::optional<std::string> id;
};

struct ChatOptions {
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<int32_t> top_k;
  std::optional<double> repeat_penalty;
  std::optional<int64_t> seed;
  std::optional<int32_t> num_ctx;
  std::optional<int32_t> num_predict;
  std::optional<std::vector<std::string>> stop;
};

struct ChatMessage {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::vector<WireToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> images;
  std::optional<std::string> thinking;   // an assistant step's thinking
  std::optional<std::string> tool_name;  // what the server reads; `name` is kept beside it
  // Not part of the JSON form: marks an assistant message whose thinking the run
  // that appended it holds, to send it back in that run's later requests only.
  uint64_t thinking_key = 0;
};

struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  bool stream = false;
  std::vector<ToolSchema> tools;  // written only when not empty
  std::optional<ChatOptions> options;
  // A number of seconds or a duration text ("5m"), as the server reads either.
  std::optional<json::Value> keep_alive;
};

struct ChunkMessage {
  std::optional<std::string> content;
  std::optional<std::string> thinking;
  std::optional<std::vector<WireToolCall>> tool_calls;
};

struct ChatChunk {
  std::optional<ChunkMessage> message;
  std::optional<bool> done;
};

struct ModelEntry {
  std::string name;
};

struct TagsResponse {
  std::vector<ModelEntry> models;
};

// ---- Event payloads -----------------------------------------------------------
struct DeltaPayload {
  std::string delta;
};
struct ToolCallPayload {
  std::string name;
  std::string args;
};
struct ToolResultPayload {
  std::string name;
  std::string result;
};
struct DonePayload {
  std::optional<std::string> error;
};
// A tool a run leaves out of its request: a source earlier in dispatch order
// offers the same name. `source` and `kept` name the two sources as the trace
// shows them ("built-in tool", "OpenAPI service \"…\"", "MCP server \"…\"").
struct LeftOutTool {
  std::string name;
  std::string source;
  std::string kept;
};
struct StepStartPayload {
  uint64_t step = 0;
  std::vector<std::string> schema_names;
  std::vector<LeftOutTool> left_out;  // written only when a tool was left out
};
struct StepDonePayload {
  uint64_t step = 0;
  std::string llm_text;
  uint64_t duration_ms = 0;
};
struct RunDonePayload {
  uint64_t total_ms = 0;
  std::optional<std::string> error;
};

// ---- Command replies -----------------------------------------------------------
struct McpToolEntry {
  std::string name;
  std::string description;
};
struct McpServerStatus {
  std::string id;
  std::string name;
  std::string command;
  std::vector<std::string> args;
  bool connected = false;
  uint64_t tool_count = 0;
  std::vector<McpToolEntry> tools;
  std::optional<std::string> error;
};
struct OpenApiToolEntry {
  std::string name;
  std::string description;
  std::string method;
  std::string path;
};
struct OpenApiSpecSummary {
  std::string id;
  std::string title;
  std::string base_url;
  uint64_t tool_count = 0;
  std::vector<OpenApiToolEntry> tools;
};
struct OAuthTokens {
  std::string access_token;
  std::string refresh_token;
};

// ---- Connector command arguments ----------------------------------------------
struct AddMCPServerArgs {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  AuthConfig auth;
  std::optional<std::string> id;
};
struct SyncMCPInput {
  std::string id;
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  AuthConfig auth;
};
struct RegisterSpecArgs {
  std::string title;
  std::string base_url;
  std::string spec_json;
  AuthConfig auth;
};
struct SyncOpenAPIInput {
  std::string id;
  std::string title;
  std::string base_url;
  std::string spec_json;
  AuthConfig auth;
};
struct OAuth2AuthorizeArgs {
  std::string authorization_url;
  std::string token_url;
  std::string client_id;
  std::string client_secret;
  std::string scope;
};

}  // namespace ombr
