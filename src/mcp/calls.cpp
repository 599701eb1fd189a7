/*
 * Turns tool calls on a connected MCP client into text for the model, and lists tools and server
 * states. A call is matched by the tool's local name and sent under its remote name, and its
 * outcome, good or failed, becomes one text passed through the common cut. The connector supplies
 * a text of its own for a name the client lacks.
 */
#include "mcp/calls.h"

#include "connectors/auth.h"
#include "core/app.h"
#include "core/services.h"
#include "json/writer.h"
#include "tools/builtin.h"

namespace ombr {

std::string mcp_result_text(const Result<json::Value>& outcome) {
  if (!outcome) {
    std::string text = "MCP tool error: " + outcome.error();
    return cut_result_text(text, text.size());
  }
  constexpr size_t keep = kToolResultLimit + 1;  // enough to cut at
  const json::Value* content = outcome->find("content");
  // Items without a string "text" are skipped and get no separator; an array with no such item
  // leaves the text empty rather than falling back to pretty JSON.
  if (content && content->is_array()) {
    json::TextHead text;
    bool first = true;
    for (const auto& item : content->as_array()) {
      const std::string* t = item.find_string("text");
      if (!t) continue;
      // Separators count toward the size too. The flag decides, not the size, so an empty first
      // text is still followed by a line feed: "" and "b" give 2 bytes.
      if (!first) text.append("\n", keep);
      text.append(*t, keep);
      first = false;
    }
    return cut_result_text(text.head, text.size);
  }
  json::TextHead pretty = json::write_pretty_head(*outcome, keep);
  return cut_result_text(pretty.head, pretty.size);
}

std::optional<std::string> call_mcp_tool(McpClient& client, const std::string& name,
                                         const json::Value& args, EventSink& events) {
  const McpTool* tool = nullptr;
  for (const auto& t : client.tools)
    if (t.name == name) {
      tool = &t;
      break;
    }
  if (!tool) return std::nullopt;
  json::Value params = json::Value::object();
  // The two keys are added in ascending order, so each is appended without a search.
  params["arguments"] = args;
  params["name"] = tool->remote_name;
  return mcp_result_text(mcp_send_request(client, "tools/call", params, McpPhase::Call, &events));
}

std::vector<McpToolEntry> collect_mcp_tool_entries(const std::vector<McpTool>& tools) {
  std::vector<McpToolEntry> out;
  out.reserve(tools.size());
  for (const auto& t : tools) out.push_back({t.name, t.description});
  return out;
}

std::vector<McpServerStatus> mcp_server_statuses(const std::vector<McpServerConfig>& configs,
                                                 Locked<McpClientMap>& clients) {
  std::vector<McpServerStatus> out;
  clients.with([&](const McpClientMap& map) {
    for (const auto& c : configs) {
      McpServerStatus s{c.id, c.name, c.command, c.args};
      auto it = map.find(c.id);
      // A null client counts as not connected; the server is still listed from its configuration.
      if (it != map.end() && it->second) {
        s.connected = true;
        s.tools = collect_mcp_tool_entries(it->second->tools);
        s.tool_count = s.tools.size();
      }
      out.push_back(std::move(s));
    }
  });
  return out;
}

std::vector<McpToolInfo> McpConnector::tools(const std::string&, McpClient& client) {
  std::vector<McpToolInfo> out;
  out.reserve(client.tools.size());
  // The schemas are shared, not copied: a turn holds the connection's own.
  for (const auto& t : client.tools) out.push_back({t.name, t.schema, client.config.name});
  return out;
}

std::string McpConnector::call_tool(const std::string&, McpClient& client, const std::string& name,
                                    const json::Value& args, App& app) {
  auto text = call_mcp_tool(client, name, args, app.events);
  return text ? *text : "Unknown tool: " + name;
}

}  // namespace ombr
