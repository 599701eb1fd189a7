#include "engine/assembly.h"

#include <algorithm>

#include "records/forms.h"

namespace ombr {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

void append_if_tool(std::vector<ToolSchema>& out, const json::Value& definition) {
  if (auto t = tool_schema_from_value(definition)) out.push_back(std::move(*t));
}

}  // namespace

std::optional<ToolSchema> tool_schema_from_value(const json::Value& value) {
  auto r = rec::from_value<ToolSchema>(value);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::vector<ToolSchema> collect_openapi_tool_schemas(
    const std::vector<RegisteredOpenApiSpec>& specs) {
  std::vector<ToolSchema> out;
  for (const auto& spec : specs)
    for (const auto& op : spec.operations) append_if_tool(out, op.tool);
  return out;
}

std::vector<ToolSchema> collect_mcp_tool_schemas(McpToolHost* host, McpClientMap& clients,
                                                 const std::vector<std::string>& enabled_server_ids,
                                                 const std::vector<std::string>& disabled_tools) {
  std::vector<ToolSchema> out;
  if (!host) return out;
  for (auto& [server_id, client] : clients) {
    if (!client) continue;
    if (!enabled_server_ids.empty() && !contains(enabled_server_ids, server_id)) continue;
    for (const auto& tool : host->tools(server_id, *client))
      if (!contains(disabled_tools, tool.name)) append_if_tool(out, tool.definition);
  }
  return out;
}

std::vector<ToolSchema> collect_all_mcp_tool_schemas(McpToolHost* host, McpClientMap& clients) {
  return collect_mcp_tool_schemas(host, clients, {}, {});
}

std::vector<ToolSchema> collect_job_tool_schemas(
    const std::vector<json::Value>& table, const NameSet& step_tools,
    const std::vector<std::string>& enabled_builtin_tools) {
  std::vector<ToolSchema> out;
  for (const auto& entry : table) {
    auto t = tool_schema_from_value(entry);
    if (!t) continue;
    bool admitted = step_tools.empty() ? contains(enabled_builtin_tools, t->function.name)
                                       : step_tools.contains(t->function.name);
    if (admitted) out.push_back(std::move(*t));
  }
  return out;
}

std::vector<ToolSchema> collect_job_mcp_tool_schemas(const std::vector<McpToolInfo>& tools,
                                                     const std::vector<std::string>& disabled_tools,
                                                     const NameSet& step_tools) {
  std::vector<ToolSchema> out;
  for (const auto& tool : tools) {
    if (contains(disabled_tools, tool.name)) continue;
    if (!step_tools.empty() && !step_tools.contains(tool.name)) continue;
    append_if_tool(out, tool.definition);
  }
  return out;
}

std::vector<ToolSchema> collect_job_operation_tool_schemas(const std::vector<OpenApiOperation>& ops,
                                                           const NameSet& step_tools) {
  std::vector<ToolSchema> out;
  for (const auto& op : ops) {
    if (!step_tools.empty() && !step_tools.contains(op.name)) continue;
    append_if_tool(out, op.tool);
  }
  return out;
}

std::vector<std::string> collect_schema_names(const std::vector<ToolSchema>& tools) {
  std::vector<std::string> names;
  names.reserve(tools.size());
  for (const auto& t : tools) names.push_back(t.function.name);
  return names;
}

}  // namespace ombr
