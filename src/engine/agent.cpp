/*
 * Drives a model through repeated requests until it answers, with tool calls carried out in
 * between. Each pass copies the shared conversation, puts the system prompt in front, streams one
 * reply, appends it, and then runs its tools, nudges the model or ends. The conversation is the
 * only thing carried from step to step that others can see; the thinking text stays in the run and
 * is joined to its messages by key. Unless the run is silent, events mark each step, each tool
 * call and the end.
 */
#include "engine/agent.h"

#include <fmt/format.h>

#include <atomic>
#include <map>

#include "core/app.h"
#include "engine/assembly.h"
#include "engine/chat_stream.h"
#include "json/value.h"
#include "records/forms.h"
#include "util/utf8.h"

namespace ombr {

namespace {

// Keys of the thinking that runs hold back from the shared conversation; unique
// across runs, since runs may append to one conversation at the same time.
std::atomic<uint64_t> g_thinking_keys{1};

// A negative difference gives 0 rather than wrapping to a huge unsigned number; fractions of a
// millisecond are dropped, so 1.9 ms reads as 1.
uint64_t elapsed_ms(Clock& clock, std::chrono::steady_clock::time_point since) {
  auto d = clock.monotonic() - since;
  if (d.count() < 0) return 0;
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

ChatMessage user_message(std::string_view text) {
  ChatMessage m;
  m.role = "user";
  m.content = std::string(text);
  return m;
}

// Holds references to the request, and the dispatch context holds pointers into it, so the request
// must outlive the run.
class Run {
 public:
  explicit Run(const AgentRunRequest& req) : m_req(req), m_app(req.app), m_clock(req.app.clock) {
    m_schema_names = collect_schema_names(req.tools);
    m_dispatch.openapi_specs = &req.openapi_specs;
    m_dispatch.allowed_dirs = &req.allowed_dirs;
    m_dispatch.web_search_results = req.web_search_results;
    m_dispatch.mcp = &req.mcp;
    m_dispatch.app = &req.app;
    m_dispatch.access = &req.access;
  }

  Status run() {
    m_started = m_clock.monotonic();
    uint64_t steps = 0;
    // Counts text answers since the last tool call, while the nudge count below covers the whole
    // run and is never reset.
    uint64_t text_answers = 0;
    uint64_t nudges = 0;
    bool empty_nudged = false;
    for (;;) {
      // Reaching the limit counts as success, with the limit text passed only to the closing
      // events. With 10 steps, indexes 0 to 9 run and the next pass ends here; nudged steps count
      // too.
      if (steps >= m_req.max_steps) return finish(std::string(kStepLimitText), false);
      uint64_t index = steps++;
      auto step_started = m_clock.monotonic();
      if (!m_req.silent)
        emit("debug-step-start",
             rec::to_compact(StepStartPayload{index, m_schema_names, m_req.left_out}));

      std::vector<ChatMessage> messages;
      {
        ChatMessage system;
        system.role = "system";
        system.content = m_req.system_prompt;
        // The conversation is copied under its lock, so the slow request below works on its own
        // list while others may append.
        messages = m_req.conversation.with([&](const std::vector<ChatMessage>& conv) {
          std::vector<ChatMessage> out;
          out.reserve(conv.size() + 1);
          out.push_back(std::move(system));
          out.insert(out.end(), conv.begin(), conv.end());
          return out;
        });
      }
      // A thinking model reasons on across its tool steps when it gets its own
      // thinking back; only this run's steps carry it, so later turns and the
      // page never see it.
      for (ChatMessage& m : messages)
        if (m.thinking_key)
          if (auto it = m_thinking.find(m.thinking_key); it != m_thinking.end())
            m.thinking = it->second;
      auto reply = stream_chat(m_req.host, m_req.model, std::move(messages), m_req.tools,
                               m_req.options, m_req.keep_alive, m_app, m_req.silent);
      if (!reply) return finish(reply.error(), true);

      if (!m_req.silent)
        emit("debug-step-done", rec::to_compact(StepDonePayload{
                                    index, reply->text, elapsed_ms(m_clock, step_started)}));

      // A reply with neither text nor tool calls is still stored, before the nudge that follows
      // it.
      ChatMessage assistant;
      assistant.role = "assistant";
      if (!reply->text.empty()) assistant.content = reply->text;
      if (!reply->tool_calls.empty()) assistant.tool_calls = reply->tool_calls;
      if (!reply->thinking.empty()) {
        // Keys start at 1, so a key of 0 marks a message without thinking.
        assistant.thinking_key = g_thinking_keys.fetch_add(1, std::memory_order_relaxed);
        m_thinking.emplace(assistant.thinking_key, std::move(reply->thinking));
      }
      // The assistant message must go in before its tools run, so that the calls precede their
      // results in the conversation.
      append(std::move(assistant));

      if (!reply->tool_calls.empty()) {
        text_answers = 0;
        empty_nudged = false;
        for (const auto& call : reply->tool_calls) run_tool(call);
        continue;
      }
      if (!reply->text.empty()) {
        // In a chat turn the first text answer is final. A silent run is nudged after one and ends
        // on the second without a tool call between: text, nudge, tool call, text, nudge, text
        // ends.
        if (!m_req.silent) return finish(std::nullopt, false);
        ++text_answers;
        if (text_answers >= 2 || nudges >= kMaxTextNudges) return finish(std::nullopt, false);
        ++nudges;
        append(user_message(kTextAnswerNudge));
        continue;
      }
      // Only a tool call clears this flag, so empty, text, empty also ends a silent run. A reply
      // holding nothing but thinking counts as empty.
      if (empty_nudged) return finish(std::nullopt, false);
      empty_nudged = true;
      append(user_message(kEmptyAnswerNudge));
    }
  }

 private:
  void emit(std::string_view name, std::string payload) {
    m_app.events.emit(name, std::move(payload));
  }

  void append(ChatMessage m) {
    m_req.conversation.with([&](std::vector<ChatMessage>& conv) { conv.push_back(std::move(m)); });
  }

  void run_tool(const WireToolCall& call) {
    const std::string& name = call.function.name;
    if (!m_req.silent)
      emit("agent-tool-call",
           rec::to_compact(ToolCallPayload{name, json::write_pretty(call.function.arguments)}));
    std::string result = execute_tool_call(name, call.function.arguments, m_dispatch);
    // Cut before the event and the append, so the page and the model get the same text.
    if (!cut_by_connector(name)) result = cut_tool_result(name, std::move(result));
    if (!m_req.silent) emit("agent-tool-result", rec::to_compact(ToolResultPayload{name, result}));
    ChatMessage tool;
    tool.role = "tool";
    tool.content = std::move(result);
    tool.tool_name = name;
    tool.name = name;
    tool.tool_call_id = call.id;
    append(std::move(tool));
  }

  // Whether a connector served the name (its text comes cut already).
  bool cut_by_connector(std::string_view name) const {
    // A name missing from the access list counts as not cut, so its result text is still limited
    // by the loop.
    auto it = m_req.access.find(name);
    return it != m_req.access.end() && it->second.kind != ToolSource::Kind::Builtin;
  }

  // Ends the run: the closing events, then success or the failure's text.
  Status finish(std::optional<std::string> error, bool failed) {
    if (!m_req.silent) {
      emit("agent-done", rec::to_compact(DonePayload{error}));
      emit("debug-run-done",
           rec::to_compact(RunDonePayload{elapsed_ms(m_clock, m_started), error}));
    }
    // A failed run must come with an error text, since it is read here unchecked; the events above
    // took copies, so it can be moved now.
    if (failed) return fail(std::move(*error));
    return {};
  }

  const AgentRunRequest& m_req;
  App& m_app;
  Clock& m_clock;
  std::vector<std::string> m_schema_names;
  std::map<uint64_t, std::string> m_thinking;  // by the thinking_key of this run's steps
  DispatchContext m_dispatch;
  std::chrono::steady_clock::time_point m_started;
};

}  // namespace

std::string cut_tool_result(std::string_view tool_name, std::string result) {
  // The loop asks only for names no connector serves, so a connector's tool called read_file is
  // not what this exempts.
  if (tool_name == "compose_email" || tool_name == "read_file") return result;
  return cut_result_text(result, result.size());
}

Status run_agent_loop(const AgentRunRequest& req) {
  return Run(req).run();
}

}  // namespace ombr
