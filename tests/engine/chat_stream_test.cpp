// The streamed request: line handling, status handling and broken streams.
#include "engine/chat_stream.h"

#include <gtest/gtest.h>

#include "engine/fixture.h"
#include "records/forms.h"

namespace ombr {
namespace {

using test::content_line;
using test::ev;
using test::Event;
using test::ScriptedReply;

// Sends one user message without tools, options or keep-alive to the scripted server. Unless
// silent is set, the events land in env.sink, so a test can compare them with the returned reply.
Result<StreamReply> call(test::EngineEnv& env, bool silent = false) {
  return stream_chat(env.model.host(), "m1", {ChatMessage{.role = "user", .content = "Hi"}}, {},
                     std::nullopt, std::nullopt, env.app, silent);
}

// A line is taken whole or not at all. In "tool call without arguments" and "done not a flag" one
// unreadable member also loses the content beside it, while null arguments are accepted.
// Unreadable lines are skipped without failing the stream, and a line after the done line still
// adds its text.
TEST(ChatStream, LinesAreHandledAsTheySay) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string text;
    size_t calls;
    std::vector<Event> events;
    bool done = false;  // the reply's last line came
  } cases[] = {
      {"carriage return and done false",
       {R"({"message":{"content":"Hi"},"done":false})"
        "\r"},
       "Hi",
       0,
       {ev("agent-token", R"({"delta":"Hi"})")}},
      {"empty content and thinking", {R"({"message":{"content":"","thinking":""}})"}, "", 0, {}},
      {"thinking before content",
       {R"({"message":{"content":"A","thinking":"T"}})"},
       "A",
       0,
       {ev("agent-thinking", R"({"delta":"T"})"), ev("agent-token", R"({"delta":"A"})")}},
      {"error member not a text", {R"({"error":{"code":1},"message":null})"}, "", 0, {}},
      {"tool call without arguments skipped whole",
       {R"({"message":{"content":"lost","tool_calls":[{"function":{"name":"x"}}]}})"},
       "",
       0,
       {}},
      {"null arguments count",
       {R"({"message":{"tool_calls":[{"function":{"name":"x","arguments":null}}]}})"},
       "",
       1,
       {}},
      {"not JSON, not an object, blank, wrong type",
       {"garbage", "[1,2]", "   ", R"({"message":{"content":5}})",
        "\xC2\xA0"
        R"({"message":{"content":"ok"}})"
        "\xE3\x80\x80"},
       "ok",
       0,
       {ev("agent-token", R"({"delta":"ok"})")}},
      {"lines after done",
       {R"({"message":{"content":"a"},"done":true})", R"({"message":{"content":"b"}})"},
       "ab",
       0,
       {ev("agent-token", R"({"delta":"a"})"), ev("agent-token", R"({"delta":"b"})")},
       true},
      {"last line with escapes",
       {R"({"message":{"role":"assistant","content":"<&"},"done_reason":"stop","done":true})"},
       "<&",
       0,
       {ev("agent-token", R"({"delta":"<&"})")},
       true},
      {"done not a flag", {R"({"message":{"content":"x"},"done":"true"})"}, "", 0, {}},
  };
  for (const auto& c : cases) {
    test::RecordingSink sink;
    ChatLineReader reader(&sink);
    std::string all;
    // The line feed completes each line, so the first case really ends in CR LF and shows that the
    // carriage return is tolerated.
    for (const auto& l : c.lines) all += l + "\n";
    ASSERT_TRUE(reader.feed(all)) << c.what;
    ASSERT_TRUE(reader.finish()) << c.what;
    auto r = reader.take();
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_EQ(r.tool_calls.size(), c.calls) << c.what;
    EXPECT_EQ(sink.events(), c.events) << c.what;
    // The flag is read after take(), so taking the reply must not reset it.
    EXPECT_EQ(reader.done(), c.done) << c.what;
  }
}

// The body holds characters of two and three bytes, so some cuts fall inside a character, others
// inside an escape or at a line feed. The reader has to hold back an unfinished line until the
// rest arrives.
TEST(ChatStream, PiecesSplitAnywhereGiveTheSameResult) {
  std::string body = content_line("caf\xC3\xA9 \xE2\x82\xAC") + "\n" +
                     test::tool_calls_line({{"t", R"({"b":1,"a":"\u00e9"})"}}) + "\n" +
                     content_line("end");
  // Both ends are included, so an empty first piece and an empty second piece are fed as well.
  for (size_t at = 0; at <= body.size(); ++at) {
    ChatLineReader reader(nullptr);
    ASSERT_TRUE(reader.feed(std::string_view(body).substr(0, at)));
    ASSERT_TRUE(reader.feed(std::string_view(body).substr(at)));
    ASSERT_TRUE(reader.finish());  // last line without a line break
    auto r = reader.take();
    ASSERT_EQ(r.text,
              "caf\xC3\xA9 \xE2\x82\xAC"
              "end")
        << at;
    ASSERT_EQ(r.tool_calls.size(), 1u);
    // Arguments are stored as a parsed value: the members come back sorted by key and the escape
    // as the character itself.
    EXPECT_EQ(json::write_compact(r.tool_calls[0].function.arguments), R"({"a":"é","b":1})");
  }
  // And through the wire, one byte per chunk.
  test::EngineEnv env;
  env.model.push_chat_reply(
      test::ndjson_reply({content_line("caf\xC3\xA9"), content_line("!"), test::done_line()})
          .split_every(1));
  auto r = call(env);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "caf\xC3\xA9!");
  // One event per line, not per chunk: although every byte travels alone, "café" arrives as a
  // single delta.
  EXPECT_EQ(env.sink.events(), (std::vector<Event>{ev("agent-token", R"({"delta":"café"})"),
                                                   ev("agent-token", R"({"delta":"!"})")}));
}

// Bodies are compared as text, so the order is fixed: model, messages, stream, tools, options,
// keep_alive. Absent options, an absent keep-alive and an empty tool list leave no key, but a stop
// list that is set and empty is written as [].
TEST(ChatStream, RequestBodyKeepsItsKeyOrder) {
  struct Case {
    std::optional<ChatOptions> options;
    // Text that reads as a number is sent as one: "-1" becomes -1, while "5m" stays a quoted
    // string.
    std::optional<std::string> keep_alive;
    std::vector<ToolSchema> tools;
    std::string tail;
  } cases[] = {
      {std::nullopt, std::nullopt, {}, R"("stream":true})"},
      {std::nullopt, "-1", {}, R"("stream":true,"keep_alive":-1})"},
      {ChatOptions{.temperature = 0.5, .stop = std::vector<std::string>{}},
       "5m",
       {ToolSchema{"function", ToolFunction{"t", "d", json::Value::object()}}},
       R"("stream":true,"tools":[{"type":"function","function":{"name":"t","description":"d","parameters":{}}}],)"
       R"("options":{"temperature":0.5,"stop":[]},"keep_alive":"5m"})"},
  };
  for (const auto& c : cases) {
    test::EngineEnv env;
    env.model.push_stream({content_line("x")});
    ASSERT_TRUE(stream_chat(env.model.host(), "m1", {ChatMessage{.role = "user", .content = ""}},
                            c.tools, c.options, c.keep_alive, env.app, true));
    EXPECT_EQ(env.model.chat_bodies().at(0),
              R"({"model":"m1","messages":[{"role":"user","content":""}],)" + c.tail);
    auto raw = env.model.server().requests().at(0);
    EXPECT_EQ(raw.target, "/api/chat");
    EXPECT_EQ(raw.header("Content-Type"), "application/json");
    EXPECT_FALSE(raw.has_header("Authorization"));
  }
}

// An error status whose JSON body has an error text yields just that text; otherwise the message
// is built from the status, its reason phrase and the body, even an empty one. An error line
// inside a stream fails the call although text came before it.
TEST(ChatStream, FailureTexts) {
  struct Case {
    ScriptedReply reply;
    std::string error;
  } cases[] = {
      {ScriptedReply::json(404, R"({"error":"model \"m1\" not found, try pulling it first"})"),
       R"(model "m1" not found, try pulling it first)"},
      {ScriptedReply::text(500, "boom"), "HTTP 500 Internal Server Error: boom"},
      {ScriptedReply::text(502, ""), "HTTP 502 Bad Gateway: "},
      {ScriptedReply::text(599, "odd", "text/plain; charset=iso-8859-1"),
       "HTTP 599 <unknown status code>: odd"},
      {test::ndjson_reply(
           {content_line("some text"), test::error_line("out of memory"), content_line("more")}),
       "out of memory"},
      {[] {
         // Only empty content arrived before the transfer broke, so the transport's own error is
         // reported.
         auto r = test::ndjson_reply({R"({"message":{"content":""}})"});
         r.drop_mid_body = true;
         return r;
       }(),
       "request or response body error"},
      // A reply is whole only with its last line: one that ends or breaks off
      // before it is a failure, whatever arrived.
      {test::ndjson_reply({content_line("half an answer")}), std::string(kCutReplyText)},
      {test::ndjson_reply({}), std::string(kCutReplyText)},
      {[] {
         // Here text and a tool call had arrived before the break, so the error is the one for a
         // cut reply, the same as for a stream that ends cleanly without its last line.
         auto r = test::ndjson_reply({test::tool_calls_line({{"t", "{}"}}, "so far")});
         r.drop_mid_body = true;
         return r;
       }(),
       std::string(kCutReplyText)},
  };
  for (auto& c : cases) {
    test::EngineEnv env;
    env.model.push_chat_reply(c.reply);
    auto r = call(env);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  test::EngineEnv env;
  // Nothing listens on this port, so the connection itself fails and the error names the full
  // request URL.
  std::string host = "http://127.0.0.1:" + std::to_string(test::unused_port());
  auto r = stream_chat(host, "m1", {}, {}, std::nullopt, std::nullopt, env.app, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + host + "/api/chat)");
}

// The done line decides whether a reply is whole. Once it has been read, a later transport error
// is ignored and the collected text and tool call are returned.
TEST(ChatStream, ATransferBrokenAfterTheLastLineIsWhole) {
  test::EngineEnv env;
  auto reply =
      test::ndjson_reply({test::tool_calls_line({{"t", "{}"}}, "so far"), test::done_line()});
  reply.drop_mid_body = true;
  env.model.push_chat_reply(reply);
  auto r = call(env);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "so far");
  EXPECT_EQ(r->tool_calls.size(), 1u);
}

TEST(ChatStream, SilentCollectsWithoutEvents) {
  test::EngineEnv env;
  // No done line is listed, yet the call has to succeed, so push_stream must supply one itself; a
  // reply built with ndjson_reply needs it spelled out.
  env.model.push_stream({test::thinking_line("t", "a"), test::tool_calls_line({{"t", "{}"}}, "b")});
  auto r = call(env, true);
  ASSERT_TRUE(r);
  // Text from both lines is joined, including the text that shares a line with a tool call;
  // thinking is kept apart from it.
  EXPECT_EQ(r->text, "ab");
  EXPECT_EQ(r->thinking, "t");
  EXPECT_EQ(r->tool_calls.size(), 1u);
  EXPECT_TRUE(env.sink.events().empty());
}

}  // namespace
}  // namespace ombr
