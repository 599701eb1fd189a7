#pragma once
// Turning one server configuration into a live client: the transport (a child
// process, or an HTTP endpoint when the command is an http:// or https:// URL),
// the handshake (initialize, notifications/initialized) and the tool list.
#include <memory>
#include <string>
#include <vector>

#include "mcp/client.h"

namespace ombr {

// Connects one server; the client is the caller's to put in a map. Nothing is
// left running when it fails; destroying the client ends its process. The
// limits are measured on `clock`.
Result<std::shared_ptr<McpClient>> mcp_connect_server(
    const McpServerConfig& config, McpLimits limits = {},
    MonotonicClock& clock = steady_monotonic_clock());

// The tools of a tools/list result ({"tools":[...]}); none when it has no array.
// The schemas are moved out of the result.
std::vector<McpTool> convert_mcp_tools_list(const McpServerConfig& config, json::Value&& result);

// One element of the "tools" array as a tool of this server; its schema is
// moved out of the element.
McpTool mcp_tools_to_schemas(json::Value&& element, const McpServerConfig& config,
                             const std::string& prefix);

}  // namespace ombr
