// The agent loop end to end against the scripted model server: exact request
// bodies, exact event sequences and what the conversation keeps.
#include "engine/agent.h"

#include <gtest/gtest.h>

#include "engine/fixture.h"
#include "json/value.h"
#include "engine/send_message.h"
#include "records/forms.h"
#include "tools/email.h"
#include "util/fs.h"

namespace ombr {
namespace {

using test::content_line;
using test::done_line;
using test::error_line;
using test::ev;
using test::Event;
using test::thinking_line;
using test::tool_calls_line;

ToolSchema tool(std::string name) {
  return ToolSchema{"function",
                    ToolFunction{std::move(name), "Does it.",
                                 json::parse(R"({"type":"object","properties":{}})").value()}};
}

// The wire form of tool("get_current_datetime"). The parameter keys are expected in sorted order,
// "properties" before "type", although tool() parses them the other way round.
constexpr const char* kToolJson =
    R"({"type":"function","function":{"name":"get_current_datetime","description":"Does it.","parameters":{"properties":{},"type":"object"}}})";

// Arguments for one ordinary chat turn with a single tool. Tests that need more tools add them to
// the returned value before sending it.
SendMessageArgs turn(std::string message = "Hello") {
  SendMessageArgs a;
  a.model = "m1";
  a.message = std::move(message);
  a.system_prompt = "sys";
  a.tools = {tool("get_current_datetime")};
  return a;
}

// Flattens each message to "role:content", or to the bare role when there is no content.
// "assistant" and "assistant:" therefore differ: the first has no content at all, the second would
// hold an empty string.
std::vector<std::string> roles(const std::vector<ChatMessage>& conv) {
  std::vector<std::string> out;
  for (const auto& m : conv) out.push_back(m.role + (m.content ? ":" + *m.content : ""));
  return out;
}

TEST(AgentLoop, PlainAnswer) {
  test::EngineEnv env;
  // Each push_stream scripts the reply to one model request, and replies are used in the order
  // they were pushed.
  env.model.push_stream({content_line("Hel"), content_line("lo!"), done_line()});
  ASSERT_TRUE(send_message(turn(), env.app));

  ASSERT_EQ(env.model.chat_bodies().size(), 1u);
  EXPECT_EQ(env.model.chat_bodies()[0],
            std::string(R"({"model":"m1","messages":[{"role":"system","content":"sys"},)"
                        R"({"role":"user","content":"Hello"}],"stream":true,"tools":[)") +
                kToolJson + "]}");
  // The expected times follow one pattern throughout these tests: 5 ms per step duration, and a
  // total of 5 ms plus 10 ms per step. One step gives 15, two give 25 and none gives 5. Running
  // tools adds nothing, so an additional clock reading in the loop would change these numbers.
  EXPECT_EQ(env.sink.events(),
            (std::vector<Event>{
                ev("debug-step-start", R"({"step":0,"schema_names":["get_current_datetime"]})"),
                ev("agent-token", R"({"delta":"Hel"})"),
                ev("agent-token", R"({"delta":"lo!"})"),
                ev("debug-step-done", R"({"step":0,"llm_text":"Hello!","duration_ms":5})"),
                ev("agent-done", R"({"error":null})"),
                ev("debug-run-done", R"({"total_ms":15,"error":null})"),
            }));
  // Only the user's message and the answer are kept. The system prompt goes out with the request
  // but is not stored in the conversation.
  auto conv = env.state.conversation.copy();
  ASSERT_EQ(conv.size(), 2u);
  EXPECT_EQ(rec::to_compact(conv[1]), R"({"role":"assistant","content":"Hello!"})");
}

TEST(AgentLoop, ThinkingThenContent) {
  test::EngineEnv env;
  // The second line carries thinking and content at once; the thinking event must come out before
  // the token event.
  env.model.push_stream(
      {thinking_line("Hmm"), thinking_line("more", "Ans"), content_line("wer"), done_line()});
  ASSERT_TRUE(send_message(turn(), env.app));
  auto events = env.sink.events();
  // Eight events are the step start, the five compared below and the two that close the run. The
  // size is asserted first because the iterator range depends on it.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(std::vector<Event>(events.begin() + 1, events.begin() + 6),
            (std::vector<Event>{
                ev("agent-thinking", R"({"delta":"Hmm"})"),
                ev("agent-thinking", R"({"delta":"more"})"),
                ev("agent-token", R"({"delta":"Ans"})"),
                ev("agent-token", R"({"delta":"wer"})"),
                ev("debug-step-done", R"({"step":0,"llm_text":"Answer","duration_ms":5})"),
            }));
  // Thinking is shown, never kept.
  EXPECT_EQ(rec::to_compact(env.state.conversation.copy()[1]),
            R"({"role":"assistant","content":"Answer"})");
}

TEST(AgentLoop, TwoToolCallsInOneStep) {
  test::EngineEnv env;
  auto args = turn();
  args.tools.push_back(tool("compose_email"));
  // The reply mixes text with two calls, and the email arguments arrive in the order to, subject,
  // body. They must come out with sorted keys, both in the event and in the next request.
  env.model.push_stream(
      {tool_calls_line({{"get_current_datetime", "{}"},
                        {"compose_email", R"({"to":"a@b.c","subject":"S","body":"B"})"}},
                       "Let me check."),
       done_line()});
  env.model.push_stream({content_line("Done."), done_line()});
  ASSERT_TRUE(send_message(args, env.app));

  // The date is fixed so the whole text can be compared. The Unix time is 06:04:09 UTC, one hour
  // behind the local 07:04:09 because of the +0100 offset.
  const std::string date_text =
      "Current date and time:\n- Human readable: Friday, 05 June 2026 at 07:04:09\n"
      "- ISO 8601: 2026-06-05T07:04:09+0100\n- Filename-safe: 2026-06-05_07-04\n- Day: Friday\n"
      "- Unix timestamp: 1780639449";
  // Turns a text into a JSON string literal, so that its line breaks are escaped just as in the
  // payloads and request bodies.
  auto q = [](std::string_view s) { return json::write_compact(json::Value(s)); };
  auto events = env.sink.events();
  // The step is reported done before its tools run, and each call is followed by its own result
  // before the next call starts. The event's arguments are a string of indented JSON, whereas the
  // request body carries them as an object.
  EXPECT_EQ(
      events,
      (std::vector<Event>{
          ev("debug-step-start",
             R"({"step":0,"schema_names":["get_current_datetime","compose_email"]})"),
          ev("agent-token", R"({"delta":"Let me check."})"),
          ev("debug-step-done", R"({"step":0,"llm_text":"Let me check.","duration_ms":5})"),
          ev("agent-tool-call", R"({"name":"get_current_datetime","args":"{}"})"),
          ev("agent-tool-result",
             R"({"name":"get_current_datetime","result":)" + q(date_text) + "}"),
          ev("agent-tool-call",
             R"({"name":"compose_email","args":)" +
                 q("{\n  \"body\": \"B\",\n  \"subject\": \"S\",\n  \"to\": \"a@b.c\"\n}") + "}"),
          ev("agent-tool-result",
             R"({"name":"compose_email","result":)" + q(kEmailComposedText) + "}"),
          ev("debug-step-start",
             R"({"step":1,"schema_names":["get_current_datetime","compose_email"]})"),
          ev("agent-token", R"({"delta":"Done."})"),
          ev("debug-step-done", R"({"step":1,"llm_text":"Done.","duration_ms":5})"),
          ev("agent-done", R"({"error":null})"),
          ev("debug-run-done", R"({"total_ms":25,"error":null})"),
      }));

  // The second request carries the assistant's text and calls (arguments with
  // sorted keys) and one tool message per call.
  auto bodies = env.model.chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // The fragment runs from the user message to the end of the message list, so a missing,
  // additional or reordered message in that stretch breaks the match.
  std::string tail =
      R"({"role":"user","content":"Hello"},)"
      R"({"role":"assistant","content":"Let me check.","tool_calls":[{"function":{"name":"get_current_datetime","arguments":{}}},)"
      R"({"function":{"name":"compose_email","arguments":{"body":"B","subject":"S","to":"a@b.c"}}}]},)"
      R"({"role":"tool","content":)" +
      q(date_text) +
      R"(,"tool_name":"get_current_datetime","name":"get_current_datetime"},)"
      R"({"role":"tool","content":)" +
      q(kEmailComposedText) +
      R"(,"tool_name":"compose_email","name":"compose_email"}],"stream":true,)";
  EXPECT_NE(bodies[1].find(tail), std::string::npos) << bodies[1];
  // Besides the text returned to the model, compose_email leaves the email in shared state, where
  // it is still pending after the run.
  EXPECT_TRUE(env.state.pending_email.copy().has_value());
}

TEST(AgentLoop, TenToolStepsEndInTheStopText) {
  test::EngineEnv env;
  // Eleven replies are ready but only ten may be used. If the step limit were one higher, the
  // spare reply would let the request count reach eleven and fail the check below.
  for (int i = 0; i < 11; ++i)
    env.model.push_stream({tool_calls_line({{"get_current_datetime", "{}"}}), done_line()});
  auto done = send_message(turn(), env.app);
  EXPECT_TRUE(done);  // the command answers null
  EXPECT_EQ(env.model.chat_bodies().size(), 10u);
  auto events = env.sink.events();
  ASSERT_GE(events.size(), 2u);
  // Reaching the limit is not a failure of the command. The stop text travels only in the closing
  // events, and no assistant message is added for it.
  EXPECT_EQ(
      events[events.size() - 2],
      ev("agent-done", R"({"error":"Stopped: reached maximum steps without a final answer."})"));
  EXPECT_EQ(events.back().name, "debug-run-done");
  EXPECT_NE(events.back().payload.find(
                R"("error":"Stopped: reached maximum steps without a final answer.")"),
            std::string::npos);
  // The last step's call ran and its message is in the conversation.
  auto conv = env.state.conversation.copy();
  // One user message, then an assistant message and a tool message for each of the ten steps: 21
  // in all.
  EXPECT_EQ(conv.size(), 1u + 10 * 2);
  EXPECT_EQ(conv.back().role, "tool");
}

// A limit of zero means no steps, not an unlimited run. The loop goes straight to the stop text,
// with no step events, and still returns success.
TEST(AgentLoop, ZeroStepsMakeNoRequest) {
  test::EngineEnv env;
  env.state.conversation.set({ChatMessage{.role = "user", .content = "x"}});
  AgentRunRequest req{
      .app = env.app, .conversation = env.state.conversation, .mcp = env.state.mcp_clients};
  req.host = env.model.host();
  req.max_steps = 0;
  EXPECT_TRUE(run_agent_loop(req));
  EXPECT_EQ(env.model.chat_bodies().size(), 0u);
  EXPECT_EQ(
      env.sink.events(),
      (std::vector<Event>{
          ev("agent-done", R"({"error":"Stopped: reached maximum steps without a final answer."})"),
          ev("debug-run-done",
             R"({"total_ms":5,"error":"Stopped: reached maximum steps without a final answer."})")}));
}

// An empty reply is answered once with a request to respond. A second empty reply in a row ends
// the run normally, with a null error.
TEST(AgentLoop, EmptyThenEmptyEndsAfterOneNudge) {
  test::EngineEnv env;
  env.model.push_stream({done_line()});
  env.model.push_stream({done_line()});
  ASSERT_TRUE(send_message(turn(), env.app));
  // Both empty replies are kept as assistant messages without content, and the nudge is stored as
  // an ordinary user message.
  EXPECT_EQ(roles(env.state.conversation.copy()),
            (std::vector<std::string>{"user:Hello", "assistant",
                                      "user:Please respond to my previous request.", "assistant"}));
  auto bodies = env.model.chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(
      bodies[1].find(
          R"({"role":"assistant"},{"role":"user","content":"Please respond to my previous request."}])"),
      std::string::npos);
  EXPECT_EQ(env.sink.events(),
            (std::vector<Event>{
                ev("debug-step-start", R"({"step":0,"schema_names":["get_current_datetime"]})"),
                ev("debug-step-done", R"({"step":0,"llm_text":"","duration_ms":5})"),
                ev("debug-step-start", R"({"step":1,"schema_names":["get_current_datetime"]})"),
                ev("debug-step-done", R"({"step":1,"llm_text":"","duration_ms":5})"),
                ev("agent-done", R"({"error":null})"),
                ev("debug-run-done", R"({"total_ms":25,"error":null})"),
            }));
}

// A tool step between two empty replies allows a fresh nudge. Without that, the third reply would
// end the run after three requests and "Finally." would never be asked for. The tool and text
// replies here also lack a done line, which the loop accepts.
TEST(AgentLoop, ToolStepRearmsTheEmptyAnswerNudge) {
  test::EngineEnv env;
  env.model.push_stream({done_line()});
  env.model.push_stream({tool_calls_line({{"get_current_datetime", "{}"}})});
  env.model.push_stream({done_line()});
  env.model.push_stream({content_line("Finally.")});
  ASSERT_TRUE(send_message(turn(), env.app));
  EXPECT_EQ(env.model.chat_bodies().size(), 4u);
  auto r = roles(env.state.conversation.copy());
  EXPECT_EQ(std::count(r.begin(), r.end(), "user:Please respond to my previous request."), 2);
  EXPECT_EQ(r.back(), "assistant:Finally.");
}

AgentRunRequest silent_run(test::EngineEnv& env, uint64_t max_steps) {
  env.state.conversation.set({ChatMessage{.role = "user", .content = "Run the job."}});
  AgentRunRequest req{
      .app = env.app, .conversation = env.state.conversation, .mcp = env.state.mcp_clients};
  req.host = env.model.host();
  req.model = "m1";
  req.system_prompt = "sys";
  req.tools = {tool("get_current_datetime")};
  req.access = {{"get_current_datetime", ToolSource::builtin()}};
  req.max_steps = max_steps;
  req.silent = true;
  return req;
}

// In a silent run a plain text answer does not end the run at once: it is nudged first. A second
// text straight after the nudge is taken as the final answer.
TEST(AgentLoop, SilentTextThenTextEndsAfterOneNudge) {
  test::EngineEnv env;
  env.model.push_stream({thinking_line("quiet", "First.")});
  env.model.push_stream({content_line("Second.")});
  ASSERT_TRUE(run_agent_loop(silent_run(env, 25)));
  ASSERT_EQ(env.model.chat_bodies().size(), 2u);
  // Silence covers the debug events as well as the agent ones.
  EXPECT_TRUE(env.sink.events().empty());
  // The run's later requests carry the step's thinking; the conversation does not.
  EXPECT_NE(env.model.chat_bodies()[1].find(
                R"({"role":"assistant","content":"First.","thinking":"quiet"})"),
            std::string::npos);
  EXPECT_EQ(roles(env.state.conversation.copy()),
            (std::vector<std::string>{"user:Run the job.", "assistant:First.",
                                      std::string("user:") + std::string(kTextAnswerNudge),
                                      "assistant:Second."}));
}

TEST(AgentLoop, SilentNudgesStopAtTwenty) {
  test::EngineEnv env;
  // Each round is a text followed by a tool step, and the tool step allows the next nudge. Texts 0
  // to 19 are nudged; text 20 finds the nudges used up and ends the run, so the last tool reply is
  // never requested.
  for (int i = 0; i < 21; ++i) {
    env.model.push_stream({content_line("text " + std::to_string(i))});
    env.model.push_stream({tool_calls_line({{"get_current_datetime", "{}"}})});
  }
  // The limit of 100 steps lies well above the 41 requests, so it is the nudge limit that ends the
  // run.
  ASSERT_TRUE(run_agent_loop(silent_run(env, 100)));
  EXPECT_EQ(env.model.chat_bodies().size(), 41u);  // 20 nudged texts, 20 tool steps, the last text
  auto r = roles(env.state.conversation.copy());
  EXPECT_EQ(std::count(r.begin(), r.end(), std::string("user:") + std::string(kTextAnswerNudge)),
            20);
  EXPECT_EQ(r.back(), "assistant:text 20");
  EXPECT_TRUE(env.sink.events().empty());
}

TEST(AgentLoop, FailureInTheThirdStepRejectsWithItsText) {
  test::EngineEnv env;
  env.model.push_stream({tool_calls_line({{"get_current_datetime", "{}"}})});
  env.model.push_stream({tool_calls_line({{"get_current_datetime", "{}"}})});
  // The stream fails after some text has already arrived. That text has been shown as a token and
  // cannot be taken back, but it must not enter the conversation.
  env.model.push_stream({content_line("partial "), error_line("model crashed")});
  auto r = send_message(turn(), env.app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "model crashed");
  auto events = env.sink.events();
  // Only the two finished steps report being done. The failed one goes from its last token
  // straight to the closing events, which carry the error text.
  int step_done = 0;
  for (const auto& e : events) step_done += e.name == "debug-step-done";
  EXPECT_EQ(step_done, 2);
  EXPECT_EQ(events[events.size() - 3], ev("agent-token", R"({"delta":"partial "})"));
  EXPECT_EQ(events[events.size() - 2], ev("agent-done", R"({"error":"model crashed"})"));
  EXPECT_EQ(events.back().name, "debug-run-done");
  // Steps 0 and 1 stay; the failed step adds nothing.
  EXPECT_EQ(env.state.conversation.copy().size(), 5u);
}

// Serves the offered tool "big" with a text of the asked length, cut as a
// connector cuts its texts: the loop passes it on without cutting it again.
class SizedResults : public OpenApiCaller {
 public:
  std::string call_operation(const RegisteredOpenApiSpec&, const OpenApiOperation&,
                             const json::Value& args, App&) override {
    std::string tail = *args.find_string("tail");
    // The length counts bytes and includes the tail: 6001 with a two-byte "é" gives 5999 letters
    // plus the tail. A tail longer than the length would wrap the unsigned subtraction, so cases
    // must keep it shorter.
    std::string text = std::string(args.find("len")->as_u64() - tail.size(), 'x') + tail;
    return cut_result_text(text, text.size());
  }
};

TEST(AgentLoop, LongResultsAreCutAtACharacterBoundary) {
  // The marker says "chars" but counts bytes: 5999 letters and one "é" are 6000 characters, yet
  // 6001 is expected. It gives the size before the cut, not what was kept.
  struct Case {
    uint64_t len;
    std::string tail;
    std::string expected_end;
  } cases[] = {
      {6000, "\xC3\xA9", "x\xC3\xA9"},  // exactly 6000 bytes: whole
      {6001, "", "xx\n\xE2\x80\xA6[truncated: 6001 chars total]"},
      // "é" takes bytes 5999 and 6000: the cut falls inside it and goes before it.
      {6001, "\xC3\xA9", "xx\n\xE2\x80\xA6[truncated: 6001 chars total]"},
  };
  for (const auto& c : cases) {
    test::EngineEnv env;
    SizedResults sized;
    // Holds a plain pointer to the local caller, which therefore has to stay alive until the run
    // is over.
    ExternalTools ext{&sized, nullptr};
    RegisteredOpenApiSpec spec;
    spec.id = "s1";
    spec.operations.push_back(OpenApiOperation{.name = "big"});
    env.model.push_stream(
        {tool_calls_line({{"big", R"({"len":)" + std::to_string(c.len) + R"(,"tail":)" +
                                      test::json_quote(c.tail) + "}"}})});
    env.model.push_stream({content_line("ok")});
    AgentRunRequest req = silent_run(env, 10);
    // Events are needed for the check at the end. A silent run would also nudge the "ok" answer
    // and ask for a third reply that is not scripted.
    req.silent = false;
    req.tools = {tool("big")};
    // The two zeros match the positions of the only spec in openapi_specs and its only operation.
    req.access = {{"big", ToolSource::openapi(0, 0)}};
    req.openapi_specs = {spec};
    env.app.external = ext;
    ASSERT_TRUE(run_agent_loop(req));
    auto conv = env.state.conversation.copy();
    // User message, assistant call, tool result and final answer; the result is therefore at index
    // 2.
    ASSERT_EQ(conv.size(), 4u);
    const std::string& result = *conv[2].content;
    EXPECT_TRUE(result.ends_with(c.expected_end)) << c.len;
    // The marker starts with a line break and the generated text has none, so the first break
    // shows where the kept text ends. The 6000-byte limit applies to that part alone; with the
    // marker the whole result is longer.
    size_t kept = result.find('\n') == std::string::npos ? result.size() : result.find('\n');
    EXPECT_LE(kept, 6000u);
    EXPECT_TRUE(is_valid_utf8(result));
    // Starts false so that a missing event fails the test. The event must carry the same cut text
    // that the conversation keeps.
    bool result_event = false;
    for (const auto& e : env.sink.events())
      if (e.name == "agent-tool-result")
        result_event = e.payload == rec::to_compact(ToolResultPayload{"big", result});
    EXPECT_TRUE(result_event);
  }
}

TEST(AgentLoop, CutRules) {
  std::string big(20000, 'a');
  // compose_email results are exempt from the limit, whereas a tool with another name is cut above
  // 6000 bytes.
  EXPECT_EQ(cut_tool_result("compose_email", big), big);
  EXPECT_EQ(cut_tool_result("x", std::string(6000, 'a')).size(), 6000u);
  // The euro sign fills bytes 5998 to 6000, counted from zero. A cut at 6000 would keep two of its
  // three bytes, so the cut moves back to 5998.
  std::string three = std::string(5998, 'a') + "\xE2\x82\xAC";  // 6001 bytes, € over the cut
  EXPECT_EQ(cut_tool_result("x", three),
            std::string(5998, 'a') + "\n\xE2\x80\xA6[truncated: 6001 chars total]");
}

}  // namespace
}  // namespace ombr
