/*
 * Builds a ready client from a configuration: it chooses the transport, runs the MCP handshake and
 * converts the server's tool list into tools for the model. The steps run in a fixed order,
 * initialize, then the initialized notification, then tools/list, and the first failure ends the
 * attempt with a text naming the step. The client is returned only once its tools are filled in.
 * Odd tool data does not fail the connection; defaults stand in for missing fields.
 */
#include "mcp/connect.h"

#include <fmt/format.h>

#include "connectors/auth.h"
#include "connectors/tool_names.h"
#include "records/sealer.h"

namespace ombr {

namespace {

json::Value initialize_params() {
  json::Value info = json::Value::object();
  info["name"] = "ombrevia";
  info["version"] = "0.1.0";
  json::Value p = json::Value::object();
  p["capabilities"] = json::Value::object();
  p["clientInfo"] = std::move(info);
  p["protocolVersion"] = "2024-11-05";
  return p;
}

// Whether an environment value is still in its sealed form (see
// holds_sealed_secret): a server is not started with it.
bool env_holds_sealed(const McpServerConfig& config) {
  // One sealed value is enough to refuse the start; names are not checked.
  for (const auto& [name, value] : config.env)
    if (Sealer::is_sealed(value)) return true;
  return false;
}

Result<std::shared_ptr<McpClient>> make_transport(const McpServerConfig& config, McpLimits limits,
                                                  MonotonicClock& clock) {
  auto client = std::make_shared<McpClient>();
  client->config = config;
  client->limits = limits;
  client->clock = &clock;
  const std::string& cmd = config.command;
  // The command doubles as the address: with an HTTP scheme it is a URL, otherwise a program to
  // run with args and env. The test is case-sensitive.
  if (cmd.starts_with("http://") || cmd.starts_with("https://")) {
    // No request has been sent yet, but the text starts like a failed handshake, so both read
    // alike to the user.
    if (holds_sealed_secret(config.auth))
      return fail("Initialize failed: " + still_sealed_text(config.name));
    auto t = std::make_unique<HttpTransport>();
    t->url = cmd;
    t->auth = config.auth;
    client->transport = std::move(t);
    return client;
  }
  if (env_holds_sealed(config))
    return fail(fmt::format("Failed to start '{}': {}", cmd, still_sealed_text(config.name)));
  // The child is started before the transport exists, so a failed start leaves no half-built
  // transport in the client.
  auto child = ChildProcess::start(cmd, config.args, config.env);
  if (!child) return fail(fmt::format("Failed to start '{}': {}", cmd, child.error()));
  auto t = std::make_unique<StdioTransport>();
  t->child = std::move(*child);
  client->transport = std::move(t);
  return client;
}

}  // namespace

Result<std::shared_ptr<McpClient>> mcp_connect_server(const McpServerConfig& config,
                                                      McpLimits limits, MonotonicClock& clock) {
  // On any failure below the client goes out of scope and its child with it.
  auto client = TRY(make_transport(config, limits, clock));
  if (auto r = mcp_send_request(*client, "initialize", initialize_params(), McpPhase::Handshake);
      !r)
    return fail("Initialize failed: " + r.error());
  // MCP expects this between initialize and normal requests. It can fail only over stdio, as HTTP
  // outcomes are ignored. Each step gets its own limit: at the default 30 s, three slow steps over
  // stdio can add up to about 90 s.
  TRY_STATUS(mcp_send_notification(*client, "notifications/initialized", json::Value::object()));
  auto tools = mcp_send_request(*client, "tools/list", json::Value::object(), McpPhase::Handshake);
  if (!tools) return fail("tools/list failed: " + tools.error());
  client->tools = convert_mcp_tools_list(config, std::move(*tools));
  return client;
}

// A result without a "tools" array gives an empty list, so such a server still connects, with no
// tools. The result is consumed: its elements are moved from, and the output keeps their order.
std::vector<McpTool> convert_mcp_tools_list(const McpServerConfig& config, json::Value&& result) {
  std::vector<McpTool> out;
  if (!result.is_object()) return out;
  auto& members = result.as_object();
  auto list = members.find("tools");
  if (list == members.end() || !list->second.is_array()) return out;
  const std::string prefix = tool_name_prefix(config.name);
  auto& elements = list->second.as_array();
  out.reserve(elements.size());
  for (auto& element : elements)
    out.push_back(mcp_tools_to_schemas(std::move(element), config, prefix));
  return out;
}

McpTool mcp_tools_to_schemas(json::Value&& element, const McpServerConfig& config,
                             const std::string& prefix) {
  McpTool t;
  const std::string* raw = element.find_string("name");
  t.remote_name = raw ? *raw : "unknown";
  // Both names are kept because they may differ: the model sees the composed one, while
  // remote_name is what the server knows.
  t.name = compose_tool_name(prefix, t.remote_name);
  const std::string* desc = element.find_string("description");
  t.description = desc ? *desc : "";
  t.server_id = config.id;
  t.server_name = config.name;

  json::Value schema;
  if (element.is_object()) {
    auto& members = element.as_object();
    // Moved, not copied, as schemas can be large; the element is not read again after this.
    // Without the member the schema stays null.
    if (auto it = members.find("inputSchema"); it != members.end())
      schema = std::move(it->second);
  }
  t.schema.type = "function";
  t.schema.function.name = t.name;
  // For a server "files" and the text "Reads a file" this gives "[files] Reads a file", which
  // shows the model where a tool comes from.
  t.schema.function.description = fmt::format("[{}] {}", config.name, t.description);
  // Set even for a null schema, because input_schema() dereferences it without a check.
  t.schema.function.parameters = json::Shared(std::move(schema));
  return t;
}

}  // namespace ombr
