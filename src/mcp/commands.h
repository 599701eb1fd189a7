#pragma once
// The MCP server commands: list_mcp_servers, add_mcp_server, remove_mcp_server,
// reconnect_mcp_server and set_mcp_servers. They keep the stored configurations
// (AppState::mcp_servers) and the live connections (AppState::mcp_clients) in
// step; no lock is held while a server is being connected.
namespace ombr {

class Dispatcher;

void register_mcp_commands(Dispatcher& d);

}  // namespace ombr
