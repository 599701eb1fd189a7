#pragma once
// The tool list a run offers, from its sources: built-in tools (from the page
// for a chat turn, from the core's table for a job), OpenAPI operations and the
// tools of MCP connections. A job's stored definition that does not read as a
// tool is left out. Names are compared whole, byte for byte. The tools of
// services and servers share their schemas with the service or connection they
// came from: a turn copies no schema.
//
// A ToolOffer settles the names in dispatch order (built-in tools, then OpenAPI
// operations, then MCP tools): the first tool of a name is offered and serves
// every call of that name; a later tool of the same name is left out of the
// request and recorded, so that the trace can say so.
#include <set>
#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "records/types.h"

namespace ombr {

using NameSet = std::set<std::string, std::less<>>;

// A tool as one source offers it.
struct SourcedTool {
  ToolSchema schema;
  ToolSource source;
  std::string origin;  // the source as the trace names it, e.g. OpenAPI service "Pets"
};

inline constexpr std::string_view kBuiltinOrigin = "built-in tool";

class ToolOffer {
 public:
  // Takes the names of `tools` for their sources and gives the tools whose
  // names were still free, in order; the others are recorded as left out.
  std::vector<ToolSchema> claim(std::vector<SourcedTool> tools);
  // Claims and shows: the tools whose names were free join `tools`.
  void add(std::vector<SourcedTool> tools);

  std::vector<ToolSchema> tools;      // what the model is shown, in order
  ToolAccess access;                  // every name the run serves, by source
  std::vector<LeftOutTool> left_out;  // in the order they were met

 private:
  std::map<std::string, std::string, std::less<>> m_origins;  // who took each name
};

// Reads a stored definition; nullopt when it is not a tool definition.
std::optional<ToolSchema> tool_schema_from_value(const json::Value& value);

// Built-in tools as a source: each name served by the built-in of that name.
std::vector<SourcedTool> builtin_tools(std::vector<ToolSchema> tools);

// Every operation of every service; sources index into `specs`.
std::vector<SourcedTool> collect_openapi_tool_schemas(
    const std::vector<RegisteredOpenApiSpec>& specs);

// Every admitted tool of the connections, listed under their lock. An empty
// `enabled_server_ids` admits every server; disabled names are prefixed ones.
std::vector<SourcedTool> collect_mcp_tool_schemas(
    McpToolHost* host, Locked<McpClientMap>& clients,
    const std::vector<std::string>& enabled_server_ids,
    const std::vector<std::string>& disabled_tools);
std::vector<SourcedTool> collect_all_mcp_tool_schemas(McpToolHost* host,
                                                      Locked<McpClientMap>& clients);

// Job rule: with a non-empty step tool set, the table entries named in it;
// otherwise those in `enabled_builtin_tools`; in table order.
std::vector<ToolSchema> collect_job_tool_schemas(
    const std::vector<json::Value>& table, const NameSet& step_tools,
    const std::vector<std::string>& enabled_builtin_tools);
// The tools of one connection of a job's own (kept under `server_id`).
std::vector<SourcedTool> collect_job_mcp_tool_schemas(
    const std::string& server_id, const std::vector<McpToolInfo>& tools,
    const std::vector<std::string>& disabled_tools, const NameSet& step_tools);
// The operations of `specs[spec_index]` that the step tool set admits.
std::vector<SourcedTool> collect_job_operation_tool_schemas(
    const std::vector<RegisteredOpenApiSpec>& specs, size_t spec_index, const NameSet& step_tools);

// The function name of every tool, in order.
std::vector<std::string> collect_schema_names(const std::vector<ToolSchema>& tools);

}  // namespace ombr
