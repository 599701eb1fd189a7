// Coverage-guided fuzzing of the stream-line scanner: the model server's reply
// bytes, cut into pieces anywhere (inside a line or a UTF-8 character), must
// give the same answer, tool calls and error as the whole body at once; and the
// fast reader of plain lines must agree with the full record reader whenever it
// claims a line. Every event must reach the page as meant (a piece of a
// character cut off, say, would not).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <cstdio>

#include "core/services.h"
#include "engine/chat_stream.h"
#include "records/forms.h"
#include "support/page_events.h"

using namespace ombr;

namespace {

// Records the events as one text, so that two runs can be compared.
class Tape final : public EventSink {
 public:
  void emit(std::string_view name, std::string payload) override {
    if (auto problem = test::page_event_problem(name, payload)) {
      std::fprintf(stderr, "%s\n", problem->c_str());
      std::abort();
    }
    text.append(name).append(" ").append(payload).append("\n");
  }
  std::string text;
};

struct Outcome {
  std::string text;
  std::string thinking;
  std::string calls;
  std::string error;
  std::string events;
  bool done = false;
  bool operator==(const Outcome&) const = default;
};

Outcome read_all(std::string_view body, size_t cut_every) {
  Tape tape;
  ChatLineReader reader(&tape);
  bool ok = true;
  for (size_t at = 0; ok && at < body.size(); at += cut_every)
    ok = reader.feed(body.substr(at, cut_every));
  if (ok) reader.finish();
  Outcome out;
  out.error = reader.error().value_or("");
  out.done = reader.done();
  auto reply = reader.take();
  out.text = reply.text;
  out.thinking = reply.thinking;
  out.calls = rec::to_compact(reply.tool_calls);
  out.events = tape.text;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size; the rest is the body.
  size_t cut = 1 + data[0] % 17;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!(read_all(body, body.size() + 1) == read_all(body, cut))) std::abort();

  // Each line: the fast reader's claim must match the full reader's.
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    std::string_view line = body.substr(start, end == std::string_view::npos ? end : end - start);
    if (auto plain = read_plain_chunk(line)) {
      auto full = rec::from_text<ChatChunk>(line);
      if (!full) std::abort();
      if (plain->has_message != full->message.has_value()) std::abort();
      if (plain->done != full->done) std::abort();
      if (full->message) {
        auto same = [](std::optional<std::string_view> a, const std::optional<std::string>& b) {
          return a.has_value() == b.has_value() && (!a || *a == *b);
        };
        if (!same(plain->content, full->message->content)) std::abort();
        if (!same(plain->thinking, full->message->thinking)) std::abort();
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return 0;
}
