// The quick reading of usual stream lines must agree with the full record reader
// on every line it accepts; anything else is left to the full reader.
#include <gtest/gtest.h>

#include "json/value.h"
#include "engine/chat_stream.h"
#include "records/forms.h"
#include "support/model_server.h"

namespace ombr {
namespace {

// Keeps three states apart: true, false and not given. A reader that took a missing `done` for
// false would show up as a difference.
std::string done_text(std::optional<bool> done) {
  return done ? (*done ? " done" : " not done") : "";
}

// What the full path makes of a line, as text for comparison.
std::string full_reading(std::string_view line) {
  // An error is looked for before the record is read, so it wins over whatever else the line
  // holds.
  if (auto v = json::parse(line); v && v->is_object() && v->find_string("error")) return "error";
  auto chunk = rec::from_text<ChatChunk>(line);
  if (!chunk) return "skip";
  if (!chunk->message) return "no message" + done_text(chunk->done);
  const auto& m = *chunk->message;
  // `quick_reading` can never produce this text, nor "error" or "skip". A quick reader that
  // accepts such a line therefore always fails the comparison.
  if (m.tool_calls) return "tool calls";
  return "content=" + m.content.value_or("<none>") + " thinking=" + m.thinking.value_or("<none>") +
         done_text(chunk->done);
}

std::string quick_reading(const PlainChunk& p) {
  if (!p.has_message) return "no message" + done_text(p.done);
  return "content=" + std::string(p.content.value_or("<none>")) +
         " thinking=" + std::string(p.thinking.value_or("<none>")) + done_text(p.done);
}

// The check is one-sided: declining a line is always allowed. A quick reader that declined
// everything would pass it, so the tests also require that some lines are accepted.
void expect_agreement(std::string_view line) {
  auto quick = read_plain_chunk(line);
  if (!quick) return;  // the full reader decides
  EXPECT_EQ(quick_reading(*quick), full_reading(line)) << "line: " << line;
}

TEST(PlainChunk, UsualLinesAreReadQuickly) {
  for (std::string line :
       {test::content_line("Hi"), test::thinking_line("hmm", "a"), test::done_line(),
        std::string(R"({ "message" : { "content" : "caf\u00e9 x" } , "done" : false })"),
        std::string(R"({"message":{"content":"é €"},"n":-12.5,"x":null,"t":true})"),
        std::string("{}"), std::string(R"({"message":{}})")}) {
    expect_agreement(line);
  }
  // These lines must take the quick path; the others in the loop may be declined. The last one
  // shows that unknown members with plain values do not prevent it.
  EXPECT_TRUE(read_plain_chunk(test::content_line("Hi")));
  EXPECT_TRUE(read_plain_chunk(test::done_line()));
  EXPECT_TRUE(read_plain_chunk(R"({"message":{"content":"é €"},"n":-12.5,"x":null,"t":true})"));
}

// Being valid JSON is not enough: the line with a nested `details` object is sound and still left
// to the full reader. Of the numbers, 1e400 is beyond a double and the 23-digit one beyond 64
// bits.
TEST(PlainChunk, LeavesEverythingElseToTheFullReader) {
  for (const char* line : {
           R"({"message":{"content":"a\nb"}})",                         // escapes
           R"({"message":{"content":"a"},"message":{"content":"b"}})",  // repeated field
           R"({"message":{"content":"a","content":"b"}})",
           R"({"message":null})",
           R"({"message":{"content":5}})",
           R"({"message":{"tool_calls":[]}})",
           R"({"error":"boom"})",
           R"({"done":"yes"})",
           R"({"message":{"content":"a"},"details":{"x":1}})",
           R"({"n":1e400})",
           R"({"n":12345678901234567890123})",
           R"({"message":{"content":"a"}} trailing)",
           R"({"message":{"content":"a"},})",
           "{\"message\":{\"content\":\"\xC3\"}}",          // cut character
           "{\"message\":{\"content\":\"\xED\xA0\x80\"}}",  // a surrogate in UTF-8
           "{\"message\":{\"content\":\"tab\there\"}}",
       }) {
    EXPECT_FALSE(read_plain_chunk(line)) << line;
  }
}

// Damages every position of each line in three ways: another byte in its place, the line cut just
// before it, and the byte left out.
TEST(PlainChunk, AgreesUnderSingleByteDamage) {
  const std::string templates[] = {test::content_line("Hi \xC3\xA9"), test::thinking_line("t", "c"),
                                   test::done_line(),
                                   R"({"message":{"content":"-1"},"done":true,"x":[1],"y":0.5})"};
  // Structural characters, pieces of numbers and literals, control characters, and bytes that make
  // or break UTF-8 sequences.
  const std::string bytes = "\"\\{}[],: x0-.9eEtfn\x01\x7f\xc3\xa9\xff";
  size_t accepted = 0;
  for (const auto& base : templates) {
    for (size_t i = 0; i < base.size(); ++i) {
      for (char b : bytes) {
        std::string line = base;
        line[i] = b;
        expect_agreement(line);
        // Adds 1 for an accepted line. Only replacements are counted, not the cut or shortened
        // lines below.
        accepted += read_plain_chunk(line).has_value();
      }
      std::string cut = base.substr(0, i);
      expect_agreement(cut);
      // At the last position `i + 1` equals the size, for which `substr` gives an empty string and
      // does not throw.
      std::string dropped = base.substr(0, i) + base.substr(i + 1);
      expect_agreement(dropped);
    }
  }
  EXPECT_GT(accepted, 100u);  // the damage tested the quick path, not only the fallback
}

}  // namespace
}  // namespace ombr
