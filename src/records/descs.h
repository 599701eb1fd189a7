/*
 * Builds compile-time tables that map C++ members to JSON keys, so that a generic codec can serve
 * the records without a hand-written reader or writer for each. A macro line specializes
 * RecordDesc with a name, a shortest array length and a tuple of field entries, while TaggedDesc
 * and EnumDesc list the spellings of the tagged types and of RunStatus. Tuple order sets the
 * positions of the array form as well as the written order, so a field inserted in the middle
 * shifts the later ones. The specializations must be visible before any use that would instantiate
 * the primary templates.
 */
#pragma once
// Field declarations of every record: keys in declared (written) order, with
// their read and write rules. Internal to src/records.
#include "records/codec.h"
#include "records/types.h"

namespace ombr::rec::detail {

// MIN is written by hand and not derived from the flags, so it needs another look whenever a field
// is added or its rule changes. It can be smaller than the field count and still take in optional
// fields: ScheduledJob has 15 fields and a MIN of 11, which ends at the optional last_run_at and
// leaves profile_id, profile_name, profile_context and steps beyond it. The alias R is there for
// F, which names the members through it.
#define OMBR_RECORD(T, NAME, MIN, ...)                       \
  template <>                                                \
  struct RecordDesc<T> {                                     \
    using R = T;                                             \
    static constexpr std::string_view name = NAME;           \
    static constexpr size_t min_array = MIN;                 \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  };
// A record without members has no field entry to pass, so it needs no R alias, and its empty tuple
// makes a walk over the fields do nothing. AuthNone and ScheduleManual use it: their tag alone
// carries the information.
#define OMBR_EMPTY_RECORD(T, NAME)                 \
  template <>                                      \
  struct RecordDesc<T> {                           \
    static constexpr std::string_view name = NAME; \
    static constexpr size_t min_array = 0;         \
    static constexpr std::tuple<> fields{};        \
  };
// The member's own name becomes the JSON key, so renaming a struct member changes the format.
// __VA_OPT__ adds the comma only when flags follow: F(hour) becomes field("hour", &R::hour), and
// F(scope, D) becomes field("scope", &R::scope, D).
#define F(key, ...) field(#key, &R::key __VA_OPT__(, ) __VA_ARGS__)

// These constants outlive the #undef lines at the end, so code in this namespace that includes the
// header also sees O, D, OW and DS.
constexpr unsigned O = kOptional;
constexpr unsigned D = kDefault;
// The flags are bits and can be combined further at a field, as in OW | kNoArray for the wire
// call's id and index.
constexpr unsigned OW = kOptional | kWhenSet;
// Carried by the auth fields that hold a credential, such as basic_password and refresh_token,
// while basic_username, client_id and the URLs keep plain D. Without kSecret a field would no
// longer count among the keys that are sealed when stored.
constexpr unsigned DS = kDefault | kSecret;

// Authorization
OMBR_EMPTY_RECORD(AuthNone, "none")
OMBR_RECORD(AuthBearer, "bearer", 0, F(bearer_token, DS))
OMBR_RECORD(AuthApiKey, "apikey", 0, F(api_key_header, D), F(api_key_value, DS))
OMBR_RECORD(AuthBasic, "basic", 0, F(basic_username, D), F(basic_password, DS))
OMBR_RECORD(AuthOAuth2, "oauth2", 0, F(token_url, D), F(client_id, D), F(client_secret, DS),
            F(scope, D), F(authorization_url, D), F(access_token, DS), F(refresh_token, DS))
template <>
struct TaggedDesc<AuthConfig> {
  static constexpr std::string_view name = "AuthConfig";
  // The tags repeat the names of the five auth records above in the same order, so a change on one
  // side needs the same change on the other. Raising the array size without adding a tag leaves an
  // empty string at the end; adding a tag without raising it does not compile.
  static constexpr std::array<std::string_view, 5> names = {"none", "bearer", "apikey", "basic",
                                                            "oauth2"};
};

// Schedules
OMBR_RECORD(ScheduleDaily, "Daily", 2, F(hour), F(minute))
OMBR_RECORD(ScheduleInterval, "Interval", 1, F(hours))
OMBR_RECORD(ScheduleWeekly, "Weekly", 3, F(weekday), F(hour), F(minute))
OMBR_EMPTY_RECORD(ScheduleManual, "Manual")
template <>
struct TaggedDesc<JobSchedule> {
  static constexpr std::string_view name = "JobSchedule";
  // These repeat the schedule record names above in order. They are capitalised where the auth
  // tags are lower case, and both spellings are part of the JSON format.
  static constexpr std::array<std::string_view, 4> names = {"Daily", "Interval", "Weekly",
                                                            "Manual"};
};

// Jobs
OMBR_RECORD(JobStep, "JobStep", 2, F(id), F(step_type), F(instruction, O), F(tool_name, O),
            F(tool_hint, O))
OMBR_RECORD(JobOpenAPISpec, "JobOpenAPISpec", 4, F(id), F(title), F(base_url), F(spec_json),
            F(auth, D))
// Environment values often hold tokens: stored sealed like the secret keys.
OMBR_RECORD(JobMCPServer, "JobMCPServer", 5, F(id), F(name), F(command), F(args),
            F(env, kRequired | kSecret), F(auth, D))
OMBR_RECORD(JobProfileContext, "JobProfileContext", 6, F(ollama_host), F(allowed_dirs),
            F(openapi_specs), F(mcp_servers), F(disabled_mcp_tools), F(snapshot_at))
OMBR_RECORD(ScheduledJob, "ScheduledJob", 11, F(id), F(name), F(enabled), F(schedule), F(prompt),
            F(model), F(system_prompt, O), F(enabled_builtin_tools), F(output_file, O),
            F(created_at), F(last_run_at, O), F(profile_id, O), F(profile_name, O),
            F(profile_context, O), F(steps, D))

// Runs
template <>
struct EnumDesc<RunStatus> {
  static constexpr std::string_view type_name = "RunStatus";
  // Only position ties a spelling to an enumerator here, so reordering this list or the enum alone
  // would swap the two outcomes.
  static constexpr std::array<std::string_view, 2> names = {"Success", "Error"};
};
// The MIN of 3 counts result although it is optional. JobRun does the same with error, its ninth
// field, and leaves trace, profile_name and ran_at beyond its MIN of 9.
OMBR_RECORD(TraceToolCall, "TraceToolCall", 3, F(name), F(args), F(result, O))
OMBR_RECORD(TraceStep, "TraceStep", 3, F(step), F(llm_text, O), F(tool_calls))
OMBR_RECORD(JobRun, "JobRun", 9, F(id), F(job_id), F(job_name), F(started_at), F(finished_at),
            F(duration_ms), F(status), F(output), F(error, O), F(trace, D), F(profile_name, O),
            F(ran_at, O | kNever))

// Tools
OMBR_RECORD(ToolFunction, "ToolFunction", 3, F(name), F(description), F(parameters))
OMBR_RECORD(ToolSchema, "ToolSchema", 2, F(type), F(function))

// The chat turn's argument
OMBR_RECORD(SendMessageArgs, "SendMessageArgs", 4, F(model), F(message), F(system_prompt), F(tools),
            F(image_paths, D), F(temperature, O), F(top_p, O), F(top_k, O), F(repeat_penalty, O),
            F(seed, O), F(num_ctx, O), F(num_predict, O), F(stop, O), F(keep_alive, O),
            F(web_search_results, D), F(disabled_mcp_tools, D), F(enabled_mcp_server_ids, D))

// Model-server wire records
// The server's call id and call index are read by key only: the array form keeps
// its elements (function; name, arguments).
OMBR_RECORD(WireToolFunction, "WireToolFunction", 2, F(name), F(arguments),
            F(index, OW | kNoArray))
OMBR_RECORD(WireToolCall, "WireToolCall", 1, F(function), F(id, OW | kNoArray))
OMBR_RECORD(ChatOptions, "ChatOptions", 0, F(temperature, OW), F(top_p, OW), F(top_k, OW),
            F(repeat_penalty, OW), F(seed, OW), F(num_ctx, OW), F(num_predict, OW), F(stop, OW))
OMBR_RECORD(ChatMessage, "ChatMessage", 1, F(role), F(content, OW), F(thinking, OW),
            F(tool_calls, OW), F(tool_call_id, OW), F(tool_name, OW), F(name, OW), F(images, OW))
OMBR_RECORD(ChatRequest, "ChatRequest", 3, F(model), F(messages), F(stream),
            F(tools, kWhenNonEmpty), F(options, OW), F(keep_alive, OW))
OMBR_RECORD(ChunkMessage, "ChunkMessage", 3, F(content, O), F(thinking, O), F(tool_calls, O))
OMBR_RECORD(ChatChunk, "ChatChunk", 2, F(message, O), F(done, O))
OMBR_RECORD(ModelEntry, "ModelEntry", 1, F(name))
OMBR_RECORD(TagsResponse, "TagsResponse", 1, F(models))

// Event payloads
OMBR_RECORD(DeltaPayload, "DeltaPayload", 1, F(delta))
OMBR_RECORD(ToolCallPayload, "ToolCallPayload", 2, F(name), F(args))
OMBR_RECORD(ToolResultPayload, "ToolResultPayload", 2, F(name), F(result))
OMBR_RECORD(DonePayload, "DonePayload", 1, F(error, O))
OMBR_RECORD(LeftOutTool, "LeftOutTool", 3, F(name), F(source), F(kept))
OMBR_RECORD(StepStartPayload, "StepStartPayload", 2, F(step), F(schema_names),
            F(left_out, kDefault | kWhenNonEmpty))
OMBR_RECORD(StepDonePayload, "StepDonePayload", 3, F(step), F(llm_text), F(duration_ms))
OMBR_RECORD(RunDonePayload, "RunDonePayload", 2, F(total_ms), F(error, O))

// Command replies
OMBR_RECORD(McpToolEntry, "McpToolEntry", 2, F(name), F(description))
OMBR_RECORD(McpServerStatus, "McpServerStatus", 8, F(id), F(name), F(command), F(args),
            F(connected), F(tool_count), F(tools), F(error, O))
OMBR_RECORD(OpenApiToolEntry, "OpenApiToolEntry", 4, F(name), F(description), F(method), F(path))
OMBR_RECORD(OpenApiSpecSummary, "OpenApiSpecSummary", 5, F(id), F(title), F(base_url),
            F(tool_count), F(tools))
OMBR_RECORD(OAuthTokens, "OAuthTokens", 2, F(access_token), F(refresh_token))

// Connector command arguments
OMBR_RECORD(AddMCPServerArgs, "AddMCPServerArgs", 4, F(name), F(command), F(args), F(env),
            F(auth, D), F(id, O))
OMBR_RECORD(SyncMCPInput, "SyncMCPInput", 5, F(id), F(name), F(command), F(args), F(env),
            F(auth, D))
OMBR_RECORD(RegisterSpecArgs, "RegisterSpecArgs", 3, F(title), F(base_url), F(spec_json),
            F(auth, D))
OMBR_RECORD(SyncOpenAPIInput, "SyncOpenAPIInput", 4, F(id), F(title), F(base_url), F(spec_json),
            F(auth, D))
OMBR_RECORD(OAuth2AuthorizeArgs, "OAuth2AuthorizeArgs", 5, F(authorization_url), F(token_url),
            F(client_id), F(client_secret), F(scope))

#undef F
#undef OMBR_RECORD
#undef OMBR_EMPTY_RECORD

}  // namespace ombr::rec::detail
