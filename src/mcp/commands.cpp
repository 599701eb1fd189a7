/*
 * Handles the commands that list, add, remove, reconnect and replace MCP servers. Configurations
 * and live clients are kept in two separately locked containers joined by the server id. Commands
 * that change a server first take its old client out and drop it, then connect through
 * connect_and_store, which stores a client only on success. A failed connection is therefore an
 * ordinary reply with an error in its status, and the configuration stays for a later reconnect.
 */
#include "mcp/commands.h"

#include "core/dispatcher.h"
#include "mcp/calls.h"
#include "mcp/connect.h"
#include "util/clock_id.h"

namespace ombr {

namespace {

// Removes each entry with this id; an unknown id changes nothing.
void remove_mcp_config(AppState& state, const std::string& id) {
  state.mcp_servers.with(
      [&](auto& list) { std::erase_if(list, [&](auto& c) { return c.id == id; }); });
}

// Takes the live connection out of the map; the caller drops it (ending the
// server's process) after the lock is released, so no one waits on the grace.
std::shared_ptr<McpClient> take_client(AppState& state, const std::string& id) {
  return state.mcp_clients.with([&](McpClientMap& clients) -> std::shared_ptr<McpClient> {
    auto it = clients.find(id);
    // A null result means there was no live connection; the callers' reset() is harmless on it.
    if (it == clients.end()) return nullptr;
    auto client = std::move(it->second);
    clients.erase(it);
    return client;
  });
}

void store_client(AppState& state, const std::string& id, std::shared_ptr<McpClient> client) {
  // After the swap the parameter holds the client that was in the map, or null for a new id, so
  // its destructor runs outside the lock.
  state.mcp_clients.with([&](McpClientMap& clients) { std::swap(clients[id], client); });
  client.reset();  // whatever a concurrent command stored there meanwhile
}

McpServerConfig config_of(std::string id, std::string name, std::string command,
                          std::vector<std::string> args, std::map<std::string, std::string> env,
                          AuthConfig auth) {
  return {std::move(id),   std::move(name), std::move(command),
          std::move(args), std::move(env),  std::move(auth)};
}

// One connection attempt; stores the client on success. The status as the
// commands reply with it.
McpServerStatus connect_and_store(App& app, const McpServerConfig& config) {
  McpServerStatus status{config.id, config.name, config.command, config.args};
  auto client = mcp_connect_server(config, mcp_limits(app.limits), app.clock);
  if (!client) {
    // The map is left untouched on failure.
    status.error = client.error();
    return status;
  }
  status.connected = true;
  // The tools must be read before the client is moved into store_client below.
  status.tools = collect_mcp_tool_entries((*client)->tools);
  status.tool_count = status.tools.size();
  store_client(app.state, config.id, std::move(*client));
  return status;
}

Result<std::string> list_servers(const json::Value&, App& app) {
  // Works on a copy, so the configuration lock is free while the statuses are built.
  auto configs = app.state.mcp_servers.copy();
  return rec::to_compact(mcp_server_statuses(configs, app.state.mcp_clients));
}

Result<std::string> add_server(const json::Value& args, App& app) {
  auto a = TRY(arg<AddMCPServerArgs>(args, "args", "add_mcp_server"));
  std::string id = a.id ? *a.id : new_clock_id();
  // Adding under an id already in use replaces that server; its new entry goes to the end of the
  // list.
  remove_mcp_config(app.state, id);
  take_client(app.state, id).reset();  // the old process ends before the new one starts
  McpServerConfig config = config_of(id, std::move(a.name), std::move(a.command), std::move(a.args),
                                     std::move(a.env), std::move(a.auth));
  // Stored before connecting, so the server is listed even while the attempt runs or after it
  // fails.
  app.state.mcp_servers.with([&](auto& list) { list.push_back(config); });
  return rec::to_compact(connect_and_store(app, config));
}

Result<std::string> remove_server(const json::Value& args, App& app) {
  auto id = TRY(arg<std::string>(args, "id", "remove_mcp_server"));
  remove_mcp_config(app.state, id);
  take_client(app.state, id).reset();
  return reply_null();
}

Result<std::string> reconnect_server(const json::Value& args, App& app) {
  auto id = TRY(arg<std::string>(args, "id", "reconnect_mcp_server"));
  std::optional<McpServerConfig> config;
  // The entry is copied out under the lock, because the list may change while the connection is
  // being made.
  app.state.mcp_servers.with([&](auto& list) {
    for (const auto& c : list)
      if (c.id == id) {
        config = c;
        break;
      }
  });
  if (!config) return fail("Server not found");
  // Comes after the lookup, so an unknown id does not disturb a live connection.
  take_client(app.state, id).reset();
  return rec::to_compact(connect_and_store(app, *config));
}

Result<std::string> set_servers(const json::Value& args, App& app) {
  auto servers = TRY(arg<std::vector<SyncMCPInput>>(args, "servers", "set_mcp_servers"));
  McpClientMap old;
  // Only the swap happens under the lock; the clients are destroyed by old.clear(), where ending a
  // process holds up nobody waiting for the map.
  app.state.mcp_clients.with([&](McpClientMap& clients) { old.swap(clients); });
  old.clear();  // every server process ends
  app.state.mcp_servers.set({});
  std::vector<McpServerStatus> statuses;
  // Servers are connected one after another, and the statuses keep the order of the input. One
  // that fails does not stop the rest.
  for (auto& s : servers) {
    McpServerConfig config = config_of(std::move(s.id), std::move(s.name), std::move(s.command),
                                       std::move(s.args), std::move(s.env), std::move(s.auth));
    app.state.mcp_servers.with([&](auto& list) { list.push_back(config); });
    statuses.push_back(connect_and_store(app, config));
  }
  return rec::to_compact(statuses);
}

}  // namespace

void register_mcp_commands(Dispatcher& d) {
  d.add("list_mcp_servers", CommandKind::Async, list_servers);
  d.add("add_mcp_server", CommandKind::Async, add_server);
  d.add("remove_mcp_server", CommandKind::Async, remove_server);
  d.add("reconnect_mcp_server", CommandKind::Async, reconnect_server);
  d.add("set_mcp_servers", CommandKind::Async, set_servers);
}

}  // namespace ombr
