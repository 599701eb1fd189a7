#pragma once
// AppState: the core's one shared state, each field behind its own lock.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/locked.h"
#include "records/types.h"
#include "util/result.h"

namespace ombr {

class McpClient;  // a live MCP connection (connectors)
class Tray;       // the tray icon (core/services.h)
struct App;

// Live MCP connections by server id.
using McpClientMap = std::map<std::string, std::shared_ptr<McpClient>>;

// One operation of a parsed OpenAPI document (connectors fill it in).
struct OpenApiOperation {
  std::string name;         // tool name: service prefix + operation name, at most 64 bytes
  std::string description;  // as the model is shown it
  std::string method;       // "GET", "PUT", "POST", "PATCH" or "DELETE"
  std::string path;         // path template as the document gives it
  json::Value parameters;   // the operation's parameters as read
  ToolSchema tool;          // the tool as offered; its schema shared by every turn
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
  // Live MCP connections; the lock is held for a whole MCP call.
  Locked<McpClientMap> mcp_clients;
  // The tray icon once the shell has built it; none before (and headless).
  Locked<Tray*> tray{nullptr};
};

// The data folder: `ombrevia` under $XDG_DATA_HOME, else $HOME/.local/share,
// else the current folder. Arguments are the two variables' values (null when
// unset); an empty or relative XDG_DATA_HOME is ignored, as XDG asks.
std::string data_dir_path(const char* xdg_data_home, const char* home);
// The same from this process's environment.
std::string data_dir_path_from_env();

// Creates the data folder owner-only when missing (failures ignored) and copies
// the legacy `mo-rivet-plume/allowed_dirs.json` beside it when the current
// `allowed_dirs.json` is missing. Returns `dir` unchanged.
const std::string& prepare_data_dir(const std::string& dir);

// Reads `allowed_dirs.json` of the data folder: a JSON array of strings; a
// missing or invalid file gives the empty list.
std::vector<std::string> load_allowed_dirs(const std::string& dir);

// Writes the current allowed folders to `allowed_dirs.json` as compact JSON
// (through a symbolic link to its target). Failures are ignored: the list in
// memory stays as it is.
void save_allowed_dirs(App& app);

// The data folder held by this process: an advisory lock (flock) on
// `ombrevia.lock` in it, kept while the object lives. Every process that
// writes the data folder holds it, so that a second one is refused instead of
// overwriting what the first one wrote.
class DataDirLock {
 public:
  // Fails with data_dir_busy_text when another process (or another core of
  // this one) holds the folder. A lock file that cannot be made is no refusal:
  // the writes then report their own failures.
  static Result<std::unique_ptr<DataDirLock>> acquire(const std::string& dir);
  explicit DataDirLock(int fd) : m_fd(fd) {}
  ~DataDirLock();
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;

 private:
  int m_fd;
};

inline constexpr const char* kLockFile = "ombrevia.lock";
std::string data_dir_busy_text(const std::string& dir);

// Start-up care of a data folder this process holds: the folder and the key and
// data files made owner-only where they are not (an earlier version, a copy or
// a hand may have left them open), and the temporary files of interrupted
// writes removed (in the folder and in its wiki).
void tidy_data_dir(const std::string& dir);

}  // namespace ombr
