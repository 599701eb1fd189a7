#pragma once
// A scripted model server on 127.0.0.1 for engine tests: /api/tags, streamed
// /api/chat replies (NDJSON lines of thinking, content, tool calls, done and
// error objects) and the non-streamed replies of tool pre-selection. Replies are
// queued in order; each request takes the next one of its kind. A request with
// nothing queued gets status 500 with {"error":"no scripted reply"}. Request
// bodies are read as the real server reads them (support/ollama_request.h): one
// it would refuse gets its status 400 and error text, and takes no reply.
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/loopback_server.h"

namespace ombr::test {

// A JSON string literal (quotes included).
std::string json_quote(std::string_view s);

// One NDJSON line each (no line break).
std::string content_line(std::string_view content, bool done = false);
std::string thinking_line(std::string_view thinking, std::string_view content = "");
// Tool calls given as (name, arguments as JSON text).
std::string tool_calls_line(const std::vector<std::pair<std::string, std::string>>& calls,
                            std::string_view content = "");
std::string done_line();
std::string error_line(std::string_view error);

// A streamed reply: the lines joined with "\n" (and one after the last), sent
// chunked, one chunk per line unless re-split.
ScriptedReply ndjson_reply(const std::vector<std::string>& lines);

class ScriptedModelServer {
 public:
  ScriptedModelServer();

  std::string host() const { return m_server.base_url(); }
  LoopbackServer& server() { return m_server; }

  // A whole streamed reply: the lines, then the last line ("done": true) unless
  // they end with one already, as the real server always does. A cut reply goes
  // through push_chat_reply.
  void push_stream(std::vector<std::string> lines);
  void push_chat_reply(ScriptedReply reply);
  // A pre-selection answer: {"message":{"role":"assistant","content":...},"done":true}.
  void push_selection(std::string_view content);
  void push_selection_reply(ScriptedReply reply);
  void set_tags_reply(ScriptedReply reply);
  void set_models(const std::vector<std::string>& names);

  // Request bodies, in arrival order.
  std::vector<std::string> chat_bodies() const;       // "stream": true
  std::vector<std::string> selection_bodies() const;  // "stream": false

 private:
  ScriptedReply handle(const ReceivedRequest& req);

  mutable std::mutex m_mutex;
  std::deque<ScriptedReply> m_chat;
  std::deque<ScriptedReply> m_selection;
  ScriptedReply m_tags;
  std::vector<std::string> m_chat_bodies;
  std::vector<std::string> m_selection_bodies;
  LoopbackServer m_server;  // last: stops before the queues go
};

}  // namespace ombr::test
