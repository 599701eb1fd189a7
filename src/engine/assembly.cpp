/*
 * Turns each source of tools into one common form, a schema with the source that serves it and a
 * label for the trace, and settles which source owns a name. The collecting functions only filter
 * and label, and leave duplicates in place. ToolOffer then admits the lists in the order it is
 * given them, so the caller's order decides who wins a shared name. Its name table, access list
 * and left-out list grow together with each claim.
 */
#include "engine/assembly.h"

#include <fmt/format.h>

#include <algorithm>

#include "records/forms.h"

namespace ombr {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string openapi_origin(const RegisteredOpenApiSpec& spec) {
  return fmt::format("OpenAPI service \"{}\"", spec.title);
}

std::string mcp_origin(const McpToolInfo& tool) {
  return fmt::format("MCP server \"{}\"", tool.server_name);
}

// A null or empty step set admits every operation. The source keeps the position in the service's
// full list, not in the filtered one: if only the second and third operations are admitted, their
// indexes are 1 and 2.
void append_operations(std::vector<SourcedTool>& out,
                       const std::vector<RegisteredOpenApiSpec>& specs, size_t spec_index,
                       const NameSet* step_tools) {
  const RegisteredOpenApiSpec& spec = specs[spec_index];
  const std::string origin = openapi_origin(spec);
  for (size_t i = 0; i < spec.operations.size(); ++i) {
    const OpenApiOperation& op = spec.operations[i];
    if (step_tools && !step_tools->empty() && !step_tools->contains(op.name)) continue;
    out.push_back(SourcedTool{op.tool, ToolSource::openapi(spec_index, i), origin});
  }
}

}  // namespace

// Names stay taken across calls, and a duplicate within one list loses just as one from a later
// list does. Claimed tools enter the access list at once but are shown only if the caller adds
// them to the shown tools, so a run can serve a tool the model was not shown.
std::vector<ToolSchema> ToolOffer::claim(std::vector<SourcedTool> tools) {
  std::vector<ToolSchema> admitted;
  admitted.reserve(tools.size());
  for (SourcedTool& t : tools) {
    const std::string& name = t.schema.function.name;
    if (auto taken = m_origins.find(name); taken != m_origins.end()) {
      // Records the loser's own origin first, then that of the tool already holding the name.
      left_out.push_back(LeftOutTool{name, std::move(t.origin), taken->second});
      continue;
    }
    m_origins.emplace(name, std::move(t.origin));
    access.emplace(name, std::move(t.source));
    // The schema is moved last because the name used above is a reference into it.
    admitted.push_back(std::move(t.schema));
  }
  return admitted;
}

void ToolOffer::add(std::vector<SourcedTool> more) {
  std::vector<ToolSchema> admitted = claim(std::move(more));
  tools.insert(tools.end(), std::make_move_iterator(admitted.begin()),
               std::make_move_iterator(admitted.end()));
}

std::optional<ToolSchema> tool_schema_from_value(const json::Value& value) {
  auto r = rec::from_value<ToolSchema>(value);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::vector<SourcedTool> builtin_tools(std::vector<ToolSchema> tools) {
  std::vector<SourcedTool> out;
  out.reserve(tools.size());
  for (ToolSchema& t : tools)
    out.push_back(SourcedTool{std::move(t), ToolSource::builtin(), std::string(kBuiltinOrigin)});
  return out;
}

std::vector<SourcedTool> collect_openapi_tool_schemas(
    const std::vector<RegisteredOpenApiSpec>& specs) {
  std::vector<SourcedTool> out;
  for (size_t i = 0; i < specs.size(); ++i) append_operations(out, specs, i, nullptr);
  return out;
}

std::vector<SourcedTool> collect_mcp_tool_schemas(
    McpToolHost* host, Locked<McpClientMap>& clients,
    const std::vector<std::string>& enabled_server_ids,
    const std::vector<std::string>& disabled_tools) {
  std::vector<SourcedTool> out;
  if (!host) return out;
  // The whole list is built inside the lock, so no connection can leave the map while its tools
  // are being read.
  clients.with([&](McpClientMap& map) {
    for (auto& [server_id, client] : map) {
      if (!client) continue;
      // The two lists read emptiness differently: no enabled servers listed means all are
      // admitted, while no disabled tools listed means none is dropped.
      if (!enabled_server_ids.empty() && !contains(enabled_server_ids, server_id)) continue;
      for (auto& tool : host->tools(server_id, *client))
        if (!contains(disabled_tools, tool.name))
          out.push_back(
              SourcedTool{std::move(tool.definition), ToolSource::mcp(server_id), mcp_origin(tool)});
    }
  });
  return out;
}

std::vector<SourcedTool> collect_all_mcp_tool_schemas(McpToolHost* host,
                                                      Locked<McpClientMap>& clients) {
  return collect_mcp_tool_schemas(host, clients, {}, {});
}

std::vector<ToolSchema> collect_job_tool_schemas(
    const std::vector<json::Value>& table, const NameSet& step_tools,
    const std::vector<std::string>& enabled_builtin_tools) {
  std::vector<ToolSchema> out;
  for (const auto& entry : table) {
    auto t = tool_schema_from_value(entry);
    if (!t) continue;
    // The step set replaces the enabled list rather than narrowing it: with "a" enabled and a step
    // set of "b", only "b" is offered.
    bool admitted = step_tools.empty() ? contains(enabled_builtin_tools, t->function.name)
                                       : step_tools.contains(t->function.name);
    if (admitted) out.push_back(std::move(*t));
  }
  return out;
}

std::vector<SourcedTool> collect_job_mcp_tool_schemas(
    const std::string& server_id, const std::vector<McpToolInfo>& tools,
    const std::vector<std::string>& disabled_tools, const NameSet& step_tools) {
  std::vector<SourcedTool> out;
  for (const auto& tool : tools) {
    // Here the disabled list wins even over a step set that names the tool, unlike the built-in
    // rule above, where the step set alone decides.
    if (contains(disabled_tools, tool.name)) continue;
    if (!step_tools.empty() && !step_tools.contains(tool.name)) continue;
    out.push_back(SourcedTool{tool.definition, ToolSource::mcp(server_id), mcp_origin(tool)});
  }
  return out;
}

std::vector<SourcedTool> collect_job_operation_tool_schemas(
    const std::vector<RegisteredOpenApiSpec>& specs, size_t spec_index, const NameSet& step_tools) {
  std::vector<SourcedTool> out;
  // An index past the end gives an empty list instead of reading outside the services.
  if (spec_index < specs.size()) append_operations(out, specs, spec_index, &step_tools);
  return out;
}

// Keeps duplicates and order, so each name sits at the same index as its tool.
std::vector<std::string> collect_schema_names(const std::vector<ToolSchema>& tools) {
  std::vector<std::string> names;
  names.reserve(tools.size());
  for (const auto& t : tools) names.push_back(t.function.name);
  return names;
}

}  // namespace ombr
