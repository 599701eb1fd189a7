#pragma once
// App: everything a command body or a task may reach (the application handle).
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/services.h"

namespace ombr {

class SealingKey;
class JobRunner;
class OpenApiCaller;  // engine/dispatch.h
class McpToolHost;    // engine/dispatch.h

// The connectors through which tool calls reach OpenAPI operations and MCP
// tools (none in bare test apps: such calls then answer as unknown tools).
struct ExternalTools {
  OpenApiCaller* openapi = nullptr;
  McpToolHost* mcp = nullptr;
};

// How a job run with a settings snapshot reaches services and servers of its
// own. Without them a snapshot's services and servers are left out of the run,
// as ones that fail to parse or connect are.
struct JobConnectors {
  // An OpenAPI document turned into its operations (tool names with the
  // service's prefix), or the parse failure.
  std::function<Result<std::vector<OpenApiOperation>>(const std::string& title,
                                                      const std::string& spec_json)>
      parse_openapi;
  // A connected MCP server; destroying the client ends its process.
  std::function<Result<std::shared_ptr<McpClient>>(const McpServerConfig& config, App& app)>
      connect_mcp;
};

// Time limits and outside addresses that tests replace. Base addresses are
// looked up by name ("search_api", "search_html", "reader", ...) with the
// caller's default when absent.
struct Limits {
  std::chrono::milliseconds chat_connect{30'000};
  std::chrono::milliseconds preselect_request{30'000};
  std::chrono::milliseconds fetch_request{20'000};
  // MCP exchanges: a tool call, and each handshake step of a connection.
  std::chrono::milliseconds mcp_call{60'000};
  std::chrono::milliseconds mcp_handshake{30'000};
  // OpenAPI operation calls and the token requests of OAuth 2.0 (those made
  // for a call and the sign-in's code exchange): making each connection, and
  // each whole request.
  std::chrono::milliseconds openapi_connect{30'000};
  std::chrono::milliseconds openapi_call{60'000};
  // The OAuth sign-in: the whole wait for the browser's redirect, and the read
  // of each connection to the loopback listener.
  std::chrono::milliseconds oauth_wait{300'000};
  std::chrono::milliseconds oauth_read{10'000};
  // The document text extractor: its program (empty: ombrevia-extract beside the
  // running program) and how long it may take before it is killed.
  std::string extract_helper;
  std::chrono::milliseconds extract_time{20'000};
  std::map<std::string, std::string> endpoints;

  std::string endpoint(const std::string& name, const std::string& fallback) const {
    auto it = endpoints.find(name);
    return it == endpoints.end() ? fallback : it->second;
  }
};

struct App {
  AppState& state;
  EventSink& events;
  Clock& clock;
  MainLoop& main_loop;
  Tray* tray = nullptr;  // set once the shell has built the tray (install_tray)
  UrlOpener* opener = nullptr;
  std::string data_dir;
  std::shared_ptr<SealingKey> sealing_key;  // the key of stored secrets, found when needed
  Limits limits;
  JobRunner* jobs = nullptr;  // runs jobs and their scheduler; none in bare test apps
  // Set when another process holds the data folder: why this one may not write it.
  std::optional<std::string> data_dir_busy;
  // Installed by the composition root before any command or task runs, and
  // left alone after: each app has its own, so two in one process never share.
  ExternalTools external;
  JobConnectors job_connectors;
};

}  // namespace ombr
