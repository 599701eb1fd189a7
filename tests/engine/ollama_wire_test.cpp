// What the core says to an Ollama server and how it takes the server's replies:
// recorded replies in the server's own shape (key order, \u003c-style escapes,
// call ids and indexes, thinking chunks, the last "done" line) replayed through
// a chat turn, and every request body read the way the server's request type
// reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/chat_stream.h"
#include "engine/fixture.h"
#include "engine/send_message.h"
#include "http/client.h"
#include "json/value.h"
#include "records/forms.h"
#include "support/ollama_request.h"
#include "tools/email.h"

namespace ombr {
namespace {

using test::content_line;
using test::Event;
using test::ScriptedReply;

// A recorded streamed reply, sent one line per chunk as the server flushes it.
ScriptedReply recorded(const std::string& name) {
  // `getenv` gives null when the variable is unset, and a `std::string` must not be built from
  // null, so the path then starts at the working directory.
  const char* root = std::getenv("OMBR_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/engine/fixtures/" + name,
                   std::ios::binary);
  // An `ASSERT_` cannot be used here because the function returns a value. A missing file is
  // therefore reported by name and the reply goes on with no lines.
  EXPECT_TRUE(in) << name;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return test::ndjson_reply(lines);
}

// Gathers the deltas of one kind of event in the order they were recorded, across all steps of the
// turn. Both the parse and the member are dereferenced unchecked, so it is only for events whose
// payload has a string `delta`.
std::vector<std::string> deltas(const std::vector<Event>& events, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.name == name) out.push_back(*json::parse(e.payload)->find_string("delta"));
  return out;
}

// Reads a request body through the test's copy of the server's request reader, which also lists
// the members it dropped. A refused body fails the test with the server's text and yields an empty
// read.
test::OllamaChatRead server_read(const std::string& body) {
  auto read = test::read_ollama_chat_request(body);
  EXPECT_TRUE(read) << read.error();
  return read ? *read : test::OllamaChatRead{};
}

// Takes the pointer that `find` gives. A missing member becomes `<absent>`, which is not JSON and
// so cannot be mistaken for a written value, not even for null or an empty string.
std::string compact(const json::Value* v) {
  return v ? json::write_compact(*v) : "<absent>";
}

// The schemas differ only in their name, so the expected `tools` text further down differs only
// there too.
ToolSchema tool(std::string name) {
  return ToolSchema{"function", ToolFunction{std::move(name), "Does it.",
                                             json::parse(R"({"type":"object"})").value()}};
}

// One `send_message` makes two requests here: the first recorded reply asks for two tools, their
// results are sent back, and the second reply is the answer. The replies are served in the order
// they are pushed, so swapping the pushes would break the turn.
TEST(OllamaWire, RecordedRepliesThroughATurn) {
  test::EngineEnv env;
  env.model.push_chat_reply(recorded("ollama_tool_step.ndjson"));
  env.model.push_chat_reply(recorded("ollama_answer.ndjson"));
  SendMessageArgs args;
  args.model = "qwen3:8b";
  args.message = "Time and mail, please.";
  args.system_prompt = "sys";
  args.tools = {tool("get_current_datetime"), tool("compose_email")};
  args.temperature = 0.2;
  args.keep_alive = "-1";  // the interface's "for ever"
  ASSERT_TRUE(send_message(args, env.app));

  // The server's escapes are read as the characters they stand for.
  const std::string mail_body = "See <notes> \xE2\x80\xA8 caf\xC3\xA9 \xE2\x80\x93 ok";
  auto events = env.sink.events();
  // The first three pieces come from the tool step and the last from the answering step. Only
  // those three, joined, return as the assistant's `thinking` in the second request.
  EXPECT_EQ(deltas(events, "agent-thinking"),
            (std::vector<std::string>{"The user wants", " the time & a mail to <bob>.",
                                      "\nI'll call both tools at once.", "Both tools answered."}));
  EXPECT_EQ(deltas(events, "agent-token"),
            (std::vector<std::string>{"It is Friday & the mail", " to <bob@example.com> is ready.",
                                      "\n\nCaf\xC3\xA9 \xE2\x98\x95"}));
  // The same value is used twice: pretty-printed as text in the tool-call event, and as a JSON
  // object in the arguments of the second request.
  json::Value mail_args = json::Value::object();
  mail_args["to"] = "bob@example.com";
  mail_args["subject"] = "Q&A";
  mail_args["body"] = mail_body;
  EXPECT_NE(
      std::find(events.begin(), events.end(),
                test::ev("agent-tool-call", rec::to_compact(ToolCallPayload{
                                                "compose_email", json::write_pretty(mail_args)}))),
      events.end());
  // One more event follows `agent-done`, which is why it is looked for in the second place from
  // the end.
  EXPECT_EQ(events[events.size() - 2], test::ev("agent-done", R"({"error":null})"));

  // The second request, as the server reads it: the assistant's calls with their
  // ids and indexes and the step's thinking; each result names its tool and the
  // call it answers. Only the legacy `name` beside `tool_name` goes unread.
  auto conv = env.state.conversation.copy();
  // The five stored messages are the user's, the assistant's calls, two tool results and the
  // answer. The second request also has five, but it begins with the system prompt, which is not
  // stored, and was sent before the answer existed. Indexes are thus off by one: `messages[3]`
  // carries `conv[2]`.
  ASSERT_EQ(conv.size(), 5u);
  auto bodies = env.model.chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  auto second = server_read(bodies[1]);
  EXPECT_EQ(second.dropped, (std::vector<std::string>{"messages[3].name", "messages[4].name"}));
  const json::Value& sent = second.request;
  EXPECT_EQ(compact(sent.find("model")), R"("qwen3:8b")");
  EXPECT_EQ(compact(sent.find("stream")), "true");
  // Given as the text "-1" but sent as a number, since the server would refuse the string as a
  // duration without a unit.
  EXPECT_EQ(compact(sent.find("keep_alive")), "-1");
  EXPECT_EQ(compact(sent.find("options")), R"({"temperature":0.2})");
  EXPECT_EQ(
      compact(sent.find("tools")),
      R"([{"function":{"description":"Does it.","name":"get_current_datetime","parameters":{"type":"object"}},"type":"function"},)"
      R"({"function":{"description":"Does it.","name":"compose_email","parameters":{"type":"object"}},"type":"function"}])");
  // `sent` and `messages` refer into `second`, so it has to outlive every check made through them.
  const auto& messages = sent.find("messages")->as_array();
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(json::write_compact(messages[0]), R"({"content":"sys","role":"system"})");
  EXPECT_EQ(json::write_compact(messages[1]),
            R"({"content":"Time and mail, please.","role":"user"})");
  // The expected thinking is the three deltas of the first step joined without separators. The
  // null arguments of the second call are replaced with `mail_args` before the comparison.
  json::Value assistant =
      json::parse(
          R"({"role":"assistant","thinking":"The user wants the time & a mail to <bob>.\nI'll call both tools at once.",)"
          R"("tool_calls":[{"id":"call_x1y2z3ab","function":{"index":0,"name":"get_current_datetime","arguments":{}}},)"
          R"({"id":"call_q7r8s9tu","function":{"index":1,"name":"compose_email","arguments":null}}]})")
          .value();
  assistant["tool_calls"].as_array()[1]["function"]["arguments"] = mail_args;
  EXPECT_EQ(json::write_compact(messages[2]), json::write_compact(assistant));
  // Builds a tool message as it looks after the server's reading, so it has `tool_name` but not
  // the `name` sent beside it, which that reading drops.
  auto tool_result = [](std::string content, std::string name, std::string id) {
    json::Value m = json::Value::object();
    m["role"] = "tool";
    m["content"] = std::move(content);
    m["tool_name"] = std::move(name);
    m["tool_call_id"] = std::move(id);
    return json::write_compact(m);
  };
  // The date text is compared with what the conversation stored, so this checks that the same
  // result reached both places, and not how the date is worded.
  EXPECT_EQ(json::write_compact(messages[3]),
            tool_result(*conv[2].content, "get_current_datetime", "call_x1y2z3ab"));
  EXPECT_EQ(json::write_compact(messages[4]),
            tool_result(std::string(kEmailComposedText), "compose_email", "call_q7r8s9tu"));

  // The conversation keeps no thinking, so a later turn sends none.
  for (const auto& m : conv) EXPECT_EQ(rec::to_compact(m).find("thinking"), std::string::npos);
  EXPECT_EQ(*conv[4].content,
            "It is Friday & the mail to <bob@example.com> is ready.\n\nCaf\xC3\xA9 \xE2\x98\x95");
  env.model.push_stream({content_line("You're welcome.")});
  args.message = "Thanks.";
  ASSERT_TRUE(send_message(args, env.app));
  auto third = server_read(env.model.chat_bodies().at(2));
  const auto& later = third.request.find("messages")->as_array();
  // Seven messages: the system prompt, the five stored ones and the new "Thanks.". The assistant's
  // calls therefore stay at index 2.
  ASSERT_EQ(later.size(), 7u);
  for (const auto& m : later) EXPECT_FALSE(m.find("thinking")) << json::write_compact(m);
  // Leaving out the thinking must not disturb the calls: they are sent again with the same ids,
  // indexes and arguments.
  EXPECT_EQ(compact(later[2].find("tool_calls")), compact(messages[2].find("tool_calls")));
}

// Text that arrived before the cut has already been shown and is not taken back. The failure is
// reported twice with the same text, as the returned error and in `agent-done`.
TEST(OllamaWire, ACutReplyFailsTheTurnAfterShowingWhatCame) {
  test::EngineEnv env;
  env.model.push_chat_reply(recorded("ollama_cut.ndjson"));
  SendMessageArgs args;
  args.model = "qwen3:8b";
  args.message = "Report.";
  auto r = send_message(args, env.app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kCutReplyText);
  auto events = env.sink.events();
  EXPECT_EQ(deltas(events, "agent-token"),
            (std::vector<std::string>{"The report", " covers <3 items"}));
  // The size is unsigned, so with fewer than two events `size() - 2` would wrap round to a huge
  // index; the test has to stop here instead.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2],
            test::ev("agent-done", rec::to_compact(DonePayload{std::string(kCutReplyText)})));
  // The failed step adds nothing to the conversation.
  EXPECT_EQ(env.state.conversation.copy().size(), 1u);
}

// Surrounding blanks are trimmed, and nothing is sent when nothing remains. A plain integer goes
// out as a number, so " 0 " becomes 0 and "+60" becomes 60. Anything else stays a string,
// including 99999999999999999999, which is beyond a 64-bit integer (about 9.2e18 at most).
TEST(OllamaWire, KeepAliveIsSentAsTheServerReadsIt) {
  struct Case {
    std::optional<std::string> given;
    std::string sent;   // the "keep_alive" member of the body, "" when absent
    std::string error;  // the server's refusal, "" when accepted
  } cases[] = {
      {std::nullopt, "", ""},
      {"", "", ""},
      {" \t ", "", ""},
      {"-1", "-1", ""},
      {"300", "300", ""},
      {" 0 ", "0", ""},
      {"+60", "60", ""},
      {"5m", R"("5m")", ""},
      {"-1m", R"("-1m")", ""},
      {"1h30m", R"("1h30m")", ""},
      // Not plain integers: passed on as they are, and the server says why not.
      {"1.5", R"("1.5")", R"(time: missing unit in duration "1.5")"},
      {"99999999999999999999", R"("99999999999999999999")",
       R"(time: missing unit in duration "99999999999999999999")"},
      {"forever", R"("forever")", R"(time: invalid duration "forever")"},
      {"5 min", R"("5 min")", R"(time: unknown unit " min" in duration "5 min")"},
  };
  // Each case has its own server, so the body at index 0 is the one this case sent.
  for (const auto& c : cases) {
    test::EngineEnv env;
    env.model.push_stream({content_line("ok")});
    auto r = stream_chat(env.model.host(), "m1", {ChatMessage{.role = "user", .content = "hi"}}, {},
                         std::nullopt, c.given, env.app, true);
    std::string label = c.given.value_or("<unset>");
    // The body is looked at before the outcome because the scripted server keeps refused requests
    // too, and what was sent matters in both cases.
    auto body = json::parse(env.model.chat_bodies().at(0)).value();
    EXPECT_EQ(body.find("keep_alive") ? json::write_compact(*body.find("keep_alive")) : "", c.sent)
        << label;
    if (c.error.empty()) {
      EXPECT_TRUE(r) << label << ": " << r.error();
    } else {
      // Has to stop the test, since the next line reads the error of a result that must not be a
      // success.
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), c.error) << label;
    }
  }
}

// Checks the test double itself, with raw bodies posted past the core's own handling of
// `keep_alive`. The texts must be exact: for "not base64!" the offending byte is 3, the space
// after "not".
TEST(OllamaWire, TheScriptedServerRefusesWhatOllamaRefuses) {
  struct Case {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {R"({"model":"m","messages":[],"keep_alive":"-1"})", 400,
       R"({"error":"time: missing unit in duration \"-1\""})"},
      {R"({"model":"m","messages":[],"keep_alive":""})", 400,
       R"({"error":"time: invalid duration \"\""})"},
      {R"({"model":"m","messages":[],"keep_alive":true})", 400,
       R"({"error":"Unsupported type: 'bool'"})"},
      {R"({"model":"m","messages":[{"role":"user","content":["a"]}]})", 400,
       R"({"error":"json: cannot unmarshal array into Go struct field Message.messages.content of type string"})"},
      {R"({"model":"m","messages":[{"role":"assistant","tool_calls":[{"function":{"index":"0","name":"f","arguments":{}}}]}]})",
       400,
       R"({"error":"json: cannot unmarshal string into Go struct field ToolCallFunction.messages.tool_calls.function.index of type int"})"},
      {R"({"model":"m","messages":[{"role":"user","images":["not base64!"]}]})", 400,
       R"({"error":"illegal base64 data at input byte 3"})"},
      {"", 400, R"({"error":"missing request body"})"},
      // What it reads it answers; keys it does not know are dropped silently.
      {R"({"model":"m","messages":[{"role":"tool","content":"r","name":"x"}],"keep_alive":"-1m","think":true,"x":1})",
       200, ""},
  };
  for (const auto& c : cases) {
    test::ScriptedModelServer server;
    // Queued for every case, though only an accepted body gets to use it.
    server.push_stream({content_line("ok")});
    auto client = http::Client::create().value();
    auto reply = client.send(http::Request::post_json(server.host() + "/api/chat", c.body));
    ASSERT_TRUE(reply) << c.body;
    EXPECT_EQ(reply->status, c.status) << c.body;
    // The text is compared for refusals only; the empty `reply` in the accepted case is not an
    // expectation.
    if (c.status != 200) {
      EXPECT_EQ(reply->text(), c.reply) << c.body;
    }
  }
  // Calls the reader directly to see what it drops. Each dropped member is named by its path with
  // array indexes, and a known option such as `temperature` is not listed beside the unknown
  // `foo`.
  auto read = test::read_ollama_chat_request(
      R"({"Model":"m","messages":[{"role":"tool","content":"r","name":"x"}],"options":{"temperature":1,"foo":2},"x":1})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->dropped, (std::vector<std::string>{"messages[0].name", "options.foo", "x"}));
  EXPECT_EQ(compact(read->request.find("model")), R"("m")");  // keys match in any letter case
}

}  // namespace
}  // namespace ombr
