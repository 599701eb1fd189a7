#pragma once
// Tool calls and server statuses, and the engine's view of live clients
// (McpToolHost), which the app is given at start-up.
#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "mcp/client.h"

namespace ombr {

class EventSink;

// The text the model reads for a tools/call outcome: "MCP tool error: {}" for a
// failed request; the "text" members of a "content" array joined by line feeds;
// anything else as pretty JSON. Cut as every tool result is (cut_result_text),
// and a long text is never built whole: only its beginning is kept while the
// rest is measured.
std::string mcp_result_text(const Result<json::Value>& outcome);

// Calls the client's first tool named `name`; nothing when it has none. When
// the call refreshed an OAuth 2.0 token, emits `openapi-token-refreshed`.
std::optional<std::string> call_mcp_tool(McpClient& client, const std::string& name,
                                         const json::Value& args, EventSink& events);

// One status per configuration, in order, read under the connections' lock.
std::vector<McpServerStatus> mcp_server_statuses(const std::vector<McpServerConfig>& configs,
                                                 Locked<McpClientMap>& clients);

// The client's tools as name and description.
std::vector<McpToolEntry> collect_mcp_tool_entries(const std::vector<McpTool>& tools);

// The engine's door to live clients (each app holds one).
class McpConnector final : public McpToolHost {
 public:
  std::vector<McpToolInfo> tools(const std::string& server_id, McpClient& client) override;
  std::string call_tool(const std::string& server_id, McpClient& client, const std::string& name,
                        const json::Value& args, App& app) override;
};

}  // namespace ombr
