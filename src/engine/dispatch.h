#pragma once
// Tool-call dispatch: one call of the model in, one text out (it never fails).
// A run serves only the names it offered (for a chat turn, every tool it offered
// before pre-selection), each in the one source that offered it: a built-in
// tool, an operation of the run's OpenAPI services or a tool of an MCP
// connection. Any other name gets "Unknown tool: {}" like a name nothing serves;
// the two search aliases are served as web_search when the built-in web_search
// was offered and nothing offered the alias's own name.
//
// OpenAPI operations and MCP tools are reached through two small interfaces that
// the connectors implement; the app holds the ones it was given at start-up.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "json/value.h"

namespace ombr {

struct App;

// One tool of a live MCP connection as the engine sees it.
struct McpToolInfo {
  std::string name;         // model-facing (prefixed) name
  ToolSchema definition;    // the tool as offered; its schema shared with the connection
  std::string server_name;  // the server's display name
};

class McpToolHost {
 public:
  virtual ~McpToolHost() = default;
  // The connection's tools, in the order its server listed them.
  virtual std::vector<McpToolInfo> tools(const std::string& server_id, McpClient& client) = 0;
  // Runs a tool of this connection; the caller holds the connections' lock for
  // the whole call. Gives the tool's text (failures as "MCP tool error: {}").
  virtual std::string call_tool(const std::string& server_id, McpClient& client,
                                const std::string& name, const json::Value& args, App& app) = 0;
};

class OpenApiCaller {
 public:
  virtual ~OpenApiCaller() = default;
  // Calls one operation of a service; gives the reply as text.
  virtual std::string call_operation(const RegisteredOpenApiSpec& spec, const OpenApiOperation& op,
                                     const json::Value& args, App& app) = 0;
};

// The one source that serves an offered name in a run.
struct ToolSource {
  enum class Kind { Builtin, OpenApi, Mcp };
  Kind kind = Kind::Builtin;
  size_t spec = 0;        // OpenApi: the service's index in the run's services
  size_t operation = 0;   // OpenApi: the operation's index in that service
  std::string server_id;  // Mcp: the connection's key in the run's connections

  static ToolSource builtin() { return {}; }
  static ToolSource openapi(size_t spec, size_t operation) {
    return {Kind::OpenApi, spec, operation, {}};
  }
  static ToolSource mcp(std::string server_id) { return {Kind::Mcp, 0, 0, std::move(server_id)}; }
};

// A run's access rights: every name it offered, with the source that serves it.
using ToolAccess = std::map<std::string, ToolSource, std::less<>>;

struct DispatchContext {
  const std::vector<RegisteredOpenApiSpec>* openapi_specs = nullptr;
  const std::vector<std::string>* allowed_dirs = nullptr;
  uint64_t web_search_results = 10;
  Locked<McpClientMap>* mcp = nullptr;      // the run's MCP connections; none: no MCP tool
  App* app = nullptr;                       // its connectors serve OpenAPI operations and MCP tools
  const ToolAccess* access = nullptr;       // null: nothing is served
};

inline constexpr std::string_view kUnknownToolPrefix = "Unknown tool: ";

std::string execute_tool_call(std::string_view name, const json::Value& args,
                              const DispatchContext& ctx);

// The query of a search alias call: the first element of "queries" when that is
// a text, else "query" when it is a text, else "".
std::string alias_search_query(const json::Value& args);

}  // namespace ombr
