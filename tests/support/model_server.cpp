/*
 * Builds the JSON lines of a model's replies and serves them from queues through a LoopbackServer.
 * A test pushes replies; handle() then runs on the server's connection threads, where it picks the
 * streamed or the non-streamed queue from the request, records the body and takes the next reply.
 * m_mutex guards the queues, the tags reply and the recorded bodies, which test and connection
 * threads share.
 */
#include "support/model_server.h"

#include <cstdio>

#include "support/ollama_request.h"

namespace ombr::test {

std::string json_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(char(c));
        }
    }
  }
  return out + "\"";
}

namespace {
// Ends inside the open "message" object, just after a comma: each line built on it must add at
// least one field and then close that object.
const std::string kHead =
    R"({"model":"m","created_at":"2026-12-14T18:25:17Z","message":{"role":"assistant",)";
}

std::string content_line(std::string_view content, bool done) {
  return kHead + R"("content":)" + json_quote(content) + R"(},"done":)" +
         (done ? "true" : "false") + "}";
}

std::string thinking_line(std::string_view thinking, std::string_view content) {
  return kHead + R"("content":)" + json_quote(content) + R"(,"thinking":)" + json_quote(thinking) +
         R"(},"done":false})";
}

std::string tool_calls_line(const std::vector<std::pair<std::string, std::string>>& calls,
                            std::string_view content) {
  std::string list;
  for (const auto& [name, args] : calls) {
    if (!list.empty()) list += ",";
    // `args` goes in unquoted, as an object rather than a string, so it must already be valid
    // JSON.
    list += R"({"function":{"name":)" + json_quote(name) + R"(,"arguments":)" + args + "}}";
  }
  return kHead + R"("content":)" + json_quote(content) + R"(,"tool_calls":[)" + list +
         R"(]},"done":false})";
}

std::string done_line() {
  return kHead + R"("content":""},"done":true,"done_reason":"stop","total_duration":1234})";
}

std::string error_line(std::string_view error) {
  return R"({"error":)" + json_quote(error) + "}";
}

ScriptedReply ndjson_reply(const std::vector<std::string>& lines) {
  ScriptedReply r;
  r.status = 200;
  r.headers.emplace_back("Content-Type", "application/x-ndjson");
  for (const auto& l : lines) r.body.push_back({l + "\n", {}});
  r.chunked = true;
  return r;
}

// m_server is built last, as the last member declared, so its threads find the queues and the tags
// reply ready when they call handle().
ScriptedModelServer::ScriptedModelServer()
    : m_tags(ScriptedReply::json(200, R"({"models":[]})")),
      m_server([this](const ReceivedRequest& req) { return handle(req); }) {}

void ScriptedModelServer::push_stream(std::vector<std::string> lines) {
  // A plain text match, without spaces, as content_line() and done_line() write it. Quoted content
  // cannot match by accident, since json_quote() escapes its quotes. A final error line does not
  // match, so a done line follows it.
  if (lines.empty() || lines.back().find(R"("done":true)") == std::string::npos)
    lines.push_back(done_line());
  // push_chat_reply() takes the mutex itself, so it must not be held here.
  push_chat_reply(ndjson_reply(lines));
}

void ScriptedModelServer::push_chat_reply(ScriptedReply reply) {
  std::lock_guard lock(m_mutex);
  m_chat.push_back(std::move(reply));
}

void ScriptedModelServer::push_selection(std::string_view content) {
  push_selection_reply(
      ScriptedReply::json(200, R"({"model":"m","message":{"role":"assistant","content":)" +
                                   json_quote(content) + R"(},"done":true})"));
}

void ScriptedModelServer::push_selection_reply(ScriptedReply reply) {
  std::lock_guard lock(m_mutex);
  m_selection.push_back(std::move(reply));
}

void ScriptedModelServer::set_tags_reply(ScriptedReply reply) {
  std::lock_guard lock(m_mutex);
  m_tags = std::move(reply);
}

void ScriptedModelServer::set_models(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& n : names) {
    if (!list.empty()) list += ",";
    list += R"({"name":)" + json_quote(n) + R"(,"model":)" + json_quote(n) +
            R"(,"size":3825819519,"details":{"family":"llama"}})";
  }
  // Built in full before set_tags_reply() takes the lock, so a request sees either the old list or
  // the new one.
  set_tags_reply(ScriptedReply::json(200, R"({"models":[)" + list + "]}"));
}

std::vector<std::string> ScriptedModelServer::chat_bodies() const {
  std::lock_guard lock(m_mutex);
  return m_chat_bodies;
}

std::vector<std::string> ScriptedModelServer::selection_bodies() const {
  std::lock_guard lock(m_mutex);
  return m_selection_bodies;
}

ScriptedReply ScriptedModelServer::handle(const ReceivedRequest& req) {
  // Held throughout, so recording a body and taking its reply are one step: when requests overlap,
  // replies still go out in the order of the recorded bodies.
  std::lock_guard lock(m_mutex);
  if (req.target == "/api/tags") return m_tags;
  if (req.target == "/api/chat" && req.method == "POST") {
    // Read as the server's request type reads it; what it refuses gets its 400.
    auto read = read_ollama_chat_request(req.body);
    // A refused body has no parsed flag, so its text decides which list it joins; without
    // "stream":false it counts as streamed.
    bool streamed = read ? read->streamed : req.body.find(R"("stream":false)") == std::string::npos;
    auto& queue = streamed ? m_chat : m_selection;
    (streamed ? m_chat_bodies : m_selection_bodies).push_back(req.body);
    // The refused body has been recorded by now, so a test can still inspect it, while the queue
    // stays as it was.
    if (!read) return ScriptedReply::json(400, error_line(read.error()));
    if (!queue.empty()) {
      ScriptedReply r = std::move(queue.front());
      queue.pop_front();
      return r;
    }
    return ScriptedReply::json(500, R"({"error":"no scripted reply"})");
  }
  return ScriptedReply::text(404, "404 page not found");
}

}  // namespace ombr::test
