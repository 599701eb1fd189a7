#pragma once
// One streamed model request: POST {host}/api/chat with "stream": true, the
// reply read line by line as it arrives. Thinking and answer pieces go out as
// agent-thinking / agent-token events (unless silent); the step's whole answer
// text, its thinking and its tool calls come back. A reply counts only once its
// last line ("done": true) has arrived. Every failure is one text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/types.h"
#include "util/result.h"

namespace ombr {

struct App;
class EventSink;

struct StreamReply {
  std::string text;                      // content pieces joined, "" when none
  std::string thinking;                  // thinking pieces joined, "" when none
  std::vector<WireToolCall> tool_calls;  // in arrival order
};

// The failure of a reply that ended, or broke off, before its last line: the
// server or its runner stopped mid-answer, or the connection dropped.
inline constexpr std::string_view kCutReplyText =
    "The model server's reply ended before it was complete.";

// The usual line of a streamed answer, read without building a document: plain
// strings (no escapes), scalars under keys the engine ignores, no tool calls.
// nullopt means "not that shape": the full record reader decides. When it gives
// a value, the full reader would give the same.
struct PlainChunk {
  bool has_message = false;
  std::optional<std::string_view> content;  // views into the line
  std::optional<std::string_view> thinking;
  std::optional<bool> done;
};
std::optional<PlainChunk> read_plain_chunk(std::string_view line);

// Takes reply bytes in pieces of any size (a piece may end inside a line or a
// UTF-8 character) and handles each whole line. Separate from the transport so
// that it can be driven directly.
class ChatLineReader {
 public:
  // `events` null: silent.
  explicit ChatLineReader(EventSink* events) : m_events(events) {}

  // False once an error line was seen (error() then holds its text).
  bool feed(std::string_view piece);
  // The body ended: handles a last line without a line break.
  bool finish();

  const std::optional<std::string>& error() const { return m_error; }
  bool got_something() const { return !m_reply.text.empty() || !m_reply.tool_calls.empty(); }
  // A line with "done": true has arrived: the reply is whole.
  bool done() const { return m_done; }
  StreamReply take() { return std::move(m_reply); }

 private:
  bool handle_line(std::string_view line);

  EventSink* m_events;
  std::string m_partial;  // bytes of a line not yet ended
  StreamReply m_reply;
  std::optional<std::string> m_error;
  bool m_done = false;
};

// The keep-alive value as the server reads it: a whole number of seconds (the
// text of a plain integer, "-1" for ever) as a JSON number; an empty or blank
// text left out; any other text, a duration such as "5m", as it is.
std::optional<json::Value> keep_alive_value(const std::optional<std::string>& text);

// The body of a chat request: the records' ChatRequest form, compact.
std::string chat_request_body(const std::string& model, std::vector<ChatMessage> messages,
                              const std::vector<ToolSchema>& tools,
                              const std::optional<ChatOptions>& options,
                              const std::optional<std::string>& keep_alive, bool stream);

// Connection time limit: app.limits.chat_connect; none once connected.
Result<StreamReply> stream_chat(const std::string& host, const std::string& model,
                                std::vector<ChatMessage> messages,
                                const std::vector<ToolSchema>& tools,
                                const std::optional<ChatOptions>& options,
                                const std::optional<std::string>& keep_alive, App& app,
                                bool silent);

// The failure text of a reply with a status outside 200..299: the body's string
// "error" member when it is JSON with one, else "HTTP {code} {reason}: {body}".
std::string error_status_text(int status, const std::string& body_text);

}  // namespace ombr
