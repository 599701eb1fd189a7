#pragma once
// The tool list a run offers, from its sources: built-in tools (from the page
// for a chat turn, from the core's table for a job), OpenAPI operations and the
// tools of MCP connections. A stored definition that does not read as a tool
// is left out; nothing is de-duplicated. Names are compared whole, byte for byte.
#include <set>
#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "records/types.h"

namespace ombr {

using NameSet = std::set<std::string, std::less<>>;

// Reads a stored definition; nullopt when it is not a tool definition.
std::optional<ToolSchema> tool_schema_from_value(const json::Value& value);

std::vector<ToolSchema> collect_openapi_tool_schemas(
    const std::vector<RegisteredOpenApiSpec>& specs);

// Every admitted tool of the live connections (caller holds their mutex). An
// empty `enabled_server_ids` admits every server; disabled names are prefixed ones.
std::vector<ToolSchema> collect_mcp_tool_schemas(McpToolHost* host, McpClientMap& clients,
                                                 const std::vector<std::string>& enabled_server_ids,
                                                 const std::vector<std::string>& disabled_tools);
std::vector<ToolSchema> collect_all_mcp_tool_schemas(McpToolHost* host, McpClientMap& clients);

// Job rule: with a non-empty step tool set, the table entries named in it;
// otherwise those in `enabled_builtin_tools`; in table order.
std::vector<ToolSchema> collect_job_tool_schemas(
    const std::vector<json::Value>& table, const NameSet& step_tools,
    const std::vector<std::string>& enabled_builtin_tools);
std::vector<ToolSchema> collect_job_mcp_tool_schemas(const std::vector<McpToolInfo>& tools,
                                                     const std::vector<std::string>& disabled_tools,
                                                     const NameSet& step_tools);
std::vector<ToolSchema> collect_job_operation_tool_schemas(const std::vector<OpenApiOperation>& ops,
                                                           const NameSet& step_tools);

// The function name of every tool, in order.
std::vector<std::string> collect_schema_names(const std::vector<ToolSchema>& tools);

}  // namespace ombr
