#pragma once
// One live MCP connection and the one exchange everything else is built from:
// a JSON-RPC 2.0 request sent over a child's stdin/stdout (one JSON text per
// line) or as an HTTP POST (JSON or event-stream reply), and its reply awaited
// within a time limit.
//
// Requests take their ids from one process-wide counter starting at 1. Requests
// to one client must not overlap: callers own the client exclusively (the
// connections' mutex for live clients, the connecting task for a new one).
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_state.h"
#include "http/client.h"
#include "json/value.h"
#include "mcp/process.h"
#include "util/monotonic_clock.h"
#include "util/result.h"

namespace ombr {

class EventSink;
struct Limits;

// How long one exchange may take: a tool call, or each step of the handshake
// (initialize, tools/list).
struct McpLimits {
  std::chrono::milliseconds call{60'000};
  std::chrono::milliseconds handshake{30'000};
};
McpLimits mcp_limits(const Limits& limits);

enum class McpPhase { Handshake, Call };

// One tool of an MCP server.
struct McpTool {
  std::string server_id;
  std::string server_name;
  std::string name;          // model-facing: prefix + sanitised name, at most 64 bytes
  std::string remote_name;   // the server's own name, or "unknown"
  std::string description;   // the server's text, or ""
  // The tool offered to the model; its parameters are the "inputSchema" as
  // given (null when absent), held once and shared by every turn.
  ToolSchema schema;

  const json::Value& input_schema() const { return *schema.function.parameters; }
};

// The largest message taken from a server: one stdio line, or one HTTP reply
// body. A server that sends more (or never ends its line) fails the exchange
// with mcp_too_large_text instead of taking the app's memory.
inline constexpr size_t kMcpMessageLimit = size_t{32} << 20;

// The most values (every scalar, key, array and object) read from one message:
// a reply of small values takes far more memory as a tree than as text, so
// past this the reply is refused with mcp_too_many_values_text.
inline constexpr uint64_t kMcpMaxValues = 1'000'000;

// A child's stdout read line by line through an 8192-byte buffer.
class LineReader {
 public:
  enum class Outcome { Line, End, TimedOut, Error, TooLong };
  explicit LineReader(size_t max_line = kMcpMessageLimit) : m_max(max_line) {}
  // Reads bytes up to and including the next line feed (or to the end of the
  // stream) into `line`. Error: `line` holds the error text. TooLong: more than
  // the limit came without a line feed; what came is dropped, and so is the
  // rest of that line when the next line is read. The deadline is on `clock`.
  Outcome read_line(int fd, MonotonicClock::time_point deadline, std::string& line,
                    MonotonicClock& clock = steady_monotonic_clock());

 private:
  std::string m_buf;
  size_t m_pos = 0;
  size_t m_scanned = 0;  // bytes from m_pos on known to hold no line feed
  size_t m_max;
  bool m_skipping = false;  // inside a line that was too long
};

struct StdioTransport {
  std::unique_ptr<ChildProcess> child;
  std::mutex in_mutex;
  std::mutex out_mutex;
  LineReader reader;
};

struct HttpTransport {
  std::string url;
  AuthConfig auth;  // authorizes every request; a refreshed token lands here
  // One client per kind of exchange, each with its own whole-request limit.
  std::optional<http::Client> handshake_client;
  std::optional<http::Client> call_client;
  // The session a stateful server opened; sent back on every later request.
  std::optional<std::string> session_id;
};

class McpClient {
 public:
  std::variant<std::unique_ptr<StdioTransport>, std::unique_ptr<HttpTransport>> transport;
  McpServerConfig config;
  std::vector<McpTool> tools;
  McpLimits limits;
  // What the limits are measured on (and the waits for a child's reply bounded by).
  MonotonicClock* clock = &steady_monotonic_clock();

  StdioTransport* stdio() {
    auto* p = std::get_if<std::unique_ptr<StdioTransport>>(&transport);
    return p ? p->get() : nullptr;
  }
  HttpTransport* http() {
    auto* p = std::get_if<std::unique_ptr<HttpTransport>>(&transport);
    return p ? p->get() : nullptr;
  }
};

// The next request id (1, 2, ... for the whole process).
uint64_t mcp_next_request_id();

// {"id":N,"jsonrpc":"2.0","method":...,"params":...} as one compact line.
std::string mcp_request_text(uint64_t id, std::string_view method, const json::Value& params);
// {"jsonrpc":"2.0","method":...,"params":...}
std::string mcp_notification_text(std::string_view method, const json::Value& params);

// Sends one request and waits for its reply's "result" (null when absent).
// Over HTTP, a token refreshed after a 401 is announced to `token_events`, when
// given, as "openapi-token-refreshed" with the server's id.
Result<json::Value> mcp_send_request(McpClient& client, std::string_view method,
                                     const json::Value& params, McpPhase phase = McpPhase::Call,
                                     EventSink* token_events = nullptr);

// Sends a notification (no reply is read). Over stdio an I/O error is the
// failure; over HTTP every outcome is ignored.
Status mcp_send_notification(McpClient& client, std::string_view method, const json::Value& params);

// The reply of an accepted HTTP response: a JSON body or an event stream. A
// reply past kMcpMaxValues fails with the JSON reader's json::too_large_text.
Result<json::Value> mcp_read_http_response(const http::Response& response);

// "MCP server '{name}' did not answer {what} within {limit}"
std::string mcp_timeout_text(std::string_view server_name, std::string_view what,
                             std::chrono::milliseconds limit);

// "MCP server '{name}' sent a message larger than {limit} MiB"
std::string mcp_too_large_text(std::string_view server_name);

// "MCP server '{name}' sent a reply too large to read: more than {N} values"
std::string mcp_too_many_values_text(std::string_view server_name);

}  // namespace ombr
