#pragma once
// AppState: the core's one shared state, each field behind its own lock.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/locked.h"
#include "records/types.h"

namespace ombr {

class McpClient;  // a live MCP connection (connectors)

// One operation of a parsed OpenAPI document (connectors fill it in).
struct OpenApiOperation {
  std::string name;         // tool name: service prefix + operation name, at most 64 bytes
  std::string description;  // as the model is shown it
  std::string method;       // "GET", "PUT", "POST", "PATCH" or "DELETE"
  std::string path;         // path template as the document gives it
  json::Value parameters;   // the operation's parameters as read
  json::Value tool;         // the tool definition in ToolSchema form
};

struct RegisteredOpenApiSpec {
  std::string id;
  std::string title;
  std::string base_url;
  AuthConfig auth;
  std::vector<OpenApiOperation> operations;
};

struct McpServerConfig {
  std::string id;
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  AuthConfig auth;
};

// The default model server: a local Ollama on its usual port.
inline constexpr const char* kDefaultOllamaHost = "http://localhost:11434";

struct AppState {
  Locked<std::string> ollama_host{kDefaultOllamaHost};
  Locked<std::vector<ChatMessage>> conversation;
  Locked<std::vector<RegisteredOpenApiSpec>> openapi_specs;
  Locked<std::vector<McpServerConfig>> mcp_servers;
  Locked<std::vector<std::string>> allowed_dirs;
  Locked<std::vector<ScheduledJob>> jobs;
  Locked<std::optional<std::string>> pending_email;
  // Live MCP connections; the mutex is held for a whole MCP call.
  std::mutex mcp_clients_mutex;
  std::map<std::string, std::shared_ptr<McpClient>> mcp_clients;
};

}  // namespace ombr
