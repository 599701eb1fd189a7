#include "engine/chat_stream.h"

#include <fmt/format.h>

#include <charconv>

#include "core/app.h"
#include "http/client.h"
#include "http/status.h"
#include "json/doc.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/forms.h"
#include "util/utf8.h"

namespace ombr {

namespace {

void emit_delta(EventSink* events, std::string_view name, std::string_view piece) {
  if (!events) return;
  // The compact form of DeltaPayload, written straight from the piece: this runs
  // once per streamed token.
  std::string payload;
  payload.reserve(piece.size() + 12);
  payload += "{\"delta\":";
  json::append_string(payload, piece);
  payload += '}';
  events->emit(name, std::move(payload));
}

}  // namespace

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
      std::string line = std::move(m_partial);
      m_partial.clear();
      if (!handle_line(line)) return false;
    }
    start = nl + 1;
  }
  m_partial.append(piece.substr(start));
  return true;
}

bool ChatLineReader::finish() {
  if (m_error) return false;
  if (m_partial.empty()) return true;
  std::string line = std::move(m_partial);
  m_partial.clear();
  return handle_line(line);
}

namespace {

// The "error" member of a line, when the line is a JSON object holding one as a
// text. Only a line that spells "error" (or escapes a key) can hold one, which
// spares the ordinary token lines a second reading.
std::optional<std::string> error_member(std::string_view line) {
  if (line.find("error") == std::string_view::npos && line.find("\\u") == std::string_view::npos)
    return std::nullopt;
  auto doc = json::parse_doc(line);
  if (!doc || doc->root().kind != json::Kind::Object) return std::nullopt;
  std::optional<std::string> found;
  const json::Node* n = doc->first_child(doc->root());
  for (uint32_t i = 0; i < doc->root().count; ++i) {
    const json::Node* value = doc->next_sibling(*n);
    // A repeated key: the last one counts, as when the line is read as a value.
    if (doc->str(*n) == "error")
      found = value->kind == json::Kind::String ? std::optional(std::string(doc->str(*value)))
                                                : std::nullopt;
    n = doc->next_sibling(*value);
  }
  return found;
}

}  // namespace

namespace {

// A forward-only reader of the plain line shape. Every method fails (false or
// nullopt) on anything it does not handle itself, and the line then goes to the
// full reader.
class PlainScan {
 public:
  explicit PlainScan(std::string_view s) : m_s(s) {}

  void ws() {
    while (m_i < m_s.size() &&
           (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
      ++m_i;
  }
  bool eat(char c) {
    ws();
    if (m_i < m_s.size() && m_s[m_i] == c) {
      ++m_i;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    ws();
    return m_i < m_s.size() && m_s[m_i] == c;
  }
  bool at_end() {
    ws();
    return m_i == m_s.size();
  }
  // A string without escapes or control characters, in well-formed UTF-8.
  std::optional<std::string_view> str() {
    if (!eat('"')) return std::nullopt;
    size_t start = m_i;
    bool high = false;
    while (m_i < m_s.size()) {
      unsigned char c = m_s[m_i];
      if (c == '"') {
        std::string_view v = m_s.substr(start, m_i - start);
        ++m_i;
        if (high && !is_valid_utf8(v)) return std::nullopt;
        return v;
      }
      if (c == '\\' || c < 0x20) return std::nullopt;
      high |= c >= 0x80;
      ++m_i;
    }
    return std::nullopt;
  }
  std::optional<bool> boolean() {
    ws();
    if (m_s.substr(m_i).starts_with("true")) return m_i += 4, true;
    if (m_s.substr(m_i).starts_with("false")) return m_i += 5, false;
    return std::nullopt;
  }
  // Integers and plain decimals of modest length (nothing near a range limit).
  bool number() {
    ws();
    size_t i = m_i;
    if (i < m_s.size() && m_s[i] == '-') ++i;
    size_t digits = i;
    if (i < m_s.size() && m_s[i] == '0') {
      ++i;
    } else {
      while (i < m_s.size() && m_s[i] >= '0' && m_s[i] <= '9') ++i;
    }
    if (i == digits || i - digits > 18) return false;
    if (i < m_s.size() && m_s[i] == '.') {
      size_t frac = ++i;
      while (i < m_s.size() && m_s[i] >= '0' && m_s[i] <= '9') ++i;
      if (i == frac || i - frac > 17) return false;
    }
    if (i < m_s.size() && ((m_s[i] >= '0' && m_s[i] <= '9') || m_s[i] == 'e' || m_s[i] == 'E'))
      return false;
    m_i = i;
    return true;
  }
  // The value of a key nobody reads: a scalar.
  bool ignored_value() {
    ws();
    if (m_i >= m_s.size()) return false;
    char c = m_s[m_i];
    if (c == '"') return str().has_value();
    if (c == 't' || c == 'f') return boolean().has_value();
    if (c == 'n') {
      if (!m_s.substr(m_i).starts_with("null")) return false;
      m_i += 4;
      return true;
    }
    return number();
  }

 private:
  std::string_view m_s;
  size_t m_i = 0;
};

bool read_plain_message(PlainScan& in, PlainChunk& out) {
  if (!in.eat('{')) return false;
  out.has_message = true;
  if (in.eat('}')) return true;
  do {
    auto key = in.str();
    if (!key || !in.eat(':')) return false;
    if (*key == "content" || *key == "thinking") {
      auto& slot = *key == "content" ? out.content : out.thinking;
      if (slot) return false;  // repeated: the full reader refuses the line
      slot = in.str();
      if (!slot) return false;
    } else if (*key == "tool_calls") {
      return false;
    } else if (!in.ignored_value()) {
      return false;
    }
  } while (in.eat(','));
  return in.eat('}');
}

}  // namespace

std::optional<PlainChunk> read_plain_chunk(std::string_view line) {
  PlainScan in(line);
  PlainChunk out;
  bool seen_message = false, seen_done = false;
  if (!in.eat('{')) return std::nullopt;
  if (!in.eat('}')) {
    do {
      auto key = in.str();
      if (!key || !in.eat(':')) return std::nullopt;
      if (*key == "message") {
        if (seen_message || in.peek('n')) return std::nullopt;
        seen_message = true;
        if (!read_plain_message(in, out)) return std::nullopt;
      } else if (*key == "done") {
        if (seen_done) return std::nullopt;
        out.done = in.boolean();
        if (!out.done.has_value()) return std::nullopt;
        seen_done = true;
      } else if (*key == "error") {
        return std::nullopt;
      } else if (!in.ignored_value()) {
        return std::nullopt;
      }
    } while (in.eat(','));
    if (!in.eat('}')) return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;
  return out;
}

bool ChatLineReader::handle_line(std::string_view raw) {
  std::string_view line = trim_white_space(raw);
  if (line.empty()) return true;
  if (auto plain = read_plain_chunk(line)) {
    // The usual token line: no document, no record, only the pieces.
    if (plain->done == true) m_done = true;
    if (plain->thinking && !plain->thinking->empty()) {
      m_reply.thinking += *plain->thinking;
      emit_delta(m_events, "agent-thinking", *plain->thinking);
    }
    if (plain->content && !plain->content->empty()) {
      m_reply.text += *plain->content;
      emit_delta(m_events, "agent-token", *plain->content);
    }
    return true;
  }
  if (auto err = error_member(line)) {
    m_error = std::move(*err);
    return false;
  }
  // A line that is not a chunk (not JSON, not an object, a malformed tool call,
  // a value of the wrong type) is skipped whole, its text included.
  auto chunk = rec::from_text<ChatChunk>(line);
  if (!chunk) return true;
  if (chunk->done == true) m_done = true;
  if (!chunk->message) return true;
  ChunkMessage& msg = *chunk->message;
  if (msg.thinking && !msg.thinking->empty()) {
    m_reply.thinking += *msg.thinking;
    emit_delta(m_events, "agent-thinking", *msg.thinking);
  }
  if (msg.content && !msg.content->empty()) {
    m_reply.text += *msg.content;
    emit_delta(m_events, "agent-token", *msg.content);
  }
  if (msg.tool_calls)
    for (auto& call : *msg.tool_calls) m_reply.tool_calls.push_back(std::move(call));
  return true;
}

std::optional<json::Value> keep_alive_value(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  std::string_view digits = t;
  if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    int64_t seconds = 0;
    const char* first = t.data() + (t.starts_with('+') ? 1 : 0);
    auto [end, ec] = std::from_chars(first, t.data() + t.size(), seconds);
    if (ec == std::errc() && end == t.data() + t.size()) return json::Value(seconds);
  }
  return json::Value(*text);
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
  req.keep_alive = keep_alive_value(keep_alive);
  return rec::to_compact(req);
}

std::string error_status_text(int status, const std::string& body_text) {
  if (auto v = json::parse(body_text); v && v->is_object())
    if (const std::string* err = v->find_string("error")) return *err;
  return fmt::format("{}: {}", http::status_text(status), body_text);
}

Result<StreamReply> stream_chat(const std::string& host, const std::string& model,
                                std::vector<ChatMessage> messages,
                                const std::vector<ToolSchema>& tools,
                                const std::optional<ChatOptions>& options,
                                const std::optional<std::string>& keep_alive, App& app,
                                bool silent) {
  http::Options opts;
  opts.connect_timeout = app.limits.chat_connect;
  auto client = http::Client::create(opts);
  if (!client) return fail(client.error());

  auto request = http::Request::post_json(
      host + "/api/chat",
      chat_request_body(model, std::move(messages), tools, options, keep_alive, true));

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

  if (reader.error()) return fail(*reader.error());
  if (!head) {
    const http::Error& e = head.error();
    if (e.kind == http::Error::Kind::Builder || e.kind == http::Error::Kind::Send)
      return fail(e.text);
    // An error reply whose body could not be read: its text counts as "".
    if (!success_status) return fail(error_status_text(status, ""));
    // The transfer broke after the last line: the reply is whole.
    if (reader.done()) return reader.take();
    if (!reader.got_something()) return fail(e.text);
    // Cut mid-answer: what arrived is not the answer (the page keeps showing
    // the pieces it got, under the error).
    return fail(std::string(kCutReplyText));
  }
  if (!success_status)
    return fail(error_status_text(head->status, http::decode_text(error_body, content_type)));
  if (!reader.finish()) return fail(*reader.error());
  if (!reader.done()) return fail(std::string(kCutReplyText));
  return reader.take();
}

}  // namespace ombr
