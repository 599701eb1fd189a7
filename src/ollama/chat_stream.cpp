/*
 * Sends one chat request and turns the streamed reply, one JSON object per line, into a single
 * StreamReply. stream_chat posts the body and hands the pieces of a 2xx reply to a ChatLineReader,
 * which cuts them into lines, emits the deltas as they come and gathers text and tool calls. The
 * body of any other status is collected raw and becomes the error text. feed must have seen the
 * last piece before finish handles what is left.
 */
#include "ollama/chat_stream.h"

#include <fmt/format.h>

#include "http/client.h"
#include "json/value.h"
#include "lib/app.h"
#include "ollama/text.h"
#include "records/forms.h"

namespace ombr {

namespace {

// A null sink is how a silent call stays silent: the reply is still gathered, only the events are
// dropped.
void emit_delta(EventSink* events, std::string_view name, const std::string& piece) {
  if (!events) return;
  events->emit(name, rec::to_compact(DeltaPayload{piece}));
}

}  // namespace

// Pieces may break anywhere, even inside a UTF-8 character, since bytes are joined up to the
// newline before parsing. After "A\nB" and then "C\n", the lines handled are "A" and "BC". False
// means an error line was met, and every later call returns false too.
bool ChatLineReader::feed(std::string_view piece) {
  if (m_error) return false;
  // Whole lines inside the piece are handled straight from it; only the tail of
  // a line that continues in the next piece is copied.
  size_t start = 0;
  for (;;) {
    size_t nl = piece.find('\n', start);
    if (nl == std::string_view::npos) break;
    if (m_partial.empty()) {
      if (!handle_line(piece.substr(start, nl - start))) return false;
    } else {
      m_partial.append(piece.substr(start, nl - start));
      // Taken out and cleared first, so the next line in this piece starts from an empty buffer.
      std::string line = std::move(m_partial);
      m_partial.clear();
      if (!handle_line(line)) return false;
    }
    start = nl + 1;
  }
  m_partial.append(piece.substr(start));
  return true;
}

// Handles a last line that came without a newline.
bool ChatLineReader::finish() {
  if (m_error) return false;
  if (m_partial.empty()) return true;
  std::string line = std::move(m_partial);
  m_partial.clear();
  return handle_line(line);
}

// Only an "error" text stops the reading; blank lines, broken JSON and chunks without a message
// are passed over.
bool ChatLineReader::handle_line(std::string_view raw) {
  std::string_view line = trim_unicode_space(raw);
  if (line.empty()) return true;
  auto value = json::parse(line);
  if (!value) return true;  // not JSON: skipped whole
  if (value->is_object()) {
    if (const std::string* err = value->find_string("error")) {
      m_error = *err;
      return false;
    }
  }
  auto chunk = rec::from_value<ChatChunk>(*value);
  if (!chunk || !chunk->message) return true;
  ChunkMessage& msg = *chunk->message;
  if (msg.thinking && !msg.thinking->empty()) emit_delta(m_events, "agent-thinking", *msg.thinking);
  if (msg.content && !msg.content->empty()) {
    m_reply.text += *msg.content;
    emit_delta(m_events, "agent-token", *msg.content);
  }
  if (msg.tool_calls)
    for (auto& call : *msg.tool_calls) m_reply.tool_calls.push_back(std::move(call));
  return true;
}

std::string chat_request_body(const std::string& model, std::vector<ChatMessage> messages,
                              const std::vector<ToolSchema>& tools,
                              const std::optional<ChatOptions>& options,
                              const std::optional<std::string>& keep_alive, bool stream) {
  ChatRequest req;
  req.model = model;
  req.messages = std::move(messages);
  req.stream = stream;
  req.tools = tools;
  req.options = options;
  req.keep_alive = keep_alive;
  return rec::to_compact(req);
}

// A body of {"error":"no such model"} gives just that text; a plain "oops" with status 500 gives
// "HTTP 500", the reason phrase and "oops".
std::string error_status_text(int status, const std::string& body_text) {
  if (auto v = json::parse(body_text); v && v->is_object())
    if (const std::string* err = v->find_string("error")) return *err;
  return fmt::format("HTTP {:03} {}: {}", status, http::reason_phrase(status), body_text);
}

Result<StreamReply> stream_chat(const std::string& host, const std::string& model,
                                std::vector<ChatMessage> messages, const std::vector<ToolSchema>& tools,
                                const std::optional<ChatOptions>& options,
                                const std::optional<std::string>& keep_alive, App& app, bool silent) {
  http::Options opts;
  opts.connect_timeout = app.limits.chat_connect;
  auto client = http::Client::create(opts);
  if (!client) return fail(client.error());

  auto request = http::Request::post_json(
      host + "/api/chat", chat_request_body(model, std::move(messages), tools, options, keep_alive, true));

  ChatLineReader reader(silent ? nullptr : &app.events);
  bool success_status = false;
  int status = 0;
  std::string error_body;  // raw bytes of a reply outside 200..299
  std::string content_type;
  auto head = client->stream(
      request,
      [&](const http::Head& h) {
        status = h.status;
        success_status = h.status >= 200 && h.status <= 299;
        content_type = h.content_type();
      },
      [&](std::string_view piece) {
        if (!success_status) {
          error_body.append(piece);
          return true;
        }
        return reader.feed(piece);
      });

  // Looked at before the transport's result, so the error sent in the stream wins over the stop it
  // caused. Text gathered until then is not returned, though its deltas are already out.
  if (reader.error()) return fail(*reader.error());
  if (!head) {
    const http::Error& e = head.error();
    if (e.kind == http::Error::Kind::Builder || e.kind == http::Error::Kind::Send) return fail(e.text);
    // An error reply whose body could not be read: its text counts as "".
    if (!success_status) return fail(error_status_text(status, ""));
    // The stream broke: what arrived counts, unless nothing did.
    if (!reader.got_something()) return fail(e.text);
    // finish is not called here, so a line cut off by the break is left out.
    return reader.take();
  }
  if (!success_status) return fail(error_status_text(head->status, http::decode_text(error_body, content_type)));
  if (!reader.finish()) return fail(*reader.error());
  return reader.take();
}

}  // namespace ombr
