/*
 * Walks the conversation once with an index that only moves forward, so a tool message answers at
 * most one call.
 */
#include "jobs/trace.h"

#include "json/value.h"

namespace ombr {

std::vector<TraceStep> build_run_trace(const std::vector<ChatMessage>& conversation) {
  std::vector<TraceStep> trace;
  size_t i = 0;
  const size_t n = conversation.size();
  while (i < n && conversation[i].role == "user") ++i;
  for (;;) {
    while (i < n && conversation[i].role != "assistant") ++i;
    if (i >= n) break;
    const ChatMessage& assistant = conversation[i++];
    TraceStep step;
    // Counted from 0, as the step is not yet in the trace.
    step.step = trace.size();
    if (assistant.content && !assistant.content->empty()) step.llm_text = assistant.content;
    if (assistant.tool_calls) {
      for (const WireToolCall& call : *assistant.tool_calls) {
        TraceToolCall tc;
        tc.name = call.function.name;
        tc.args = json::write_pretty(call.function.arguments);
        // The k-th tool message after the assistant answers its k-th call.
        if (i < n && conversation[i].role == "tool") {
          // With two calls and one tool message, the first call takes it and the second's result
          // stays unset. Surplus tool messages are passed over by the scan for the next assistant.
          tc.result = conversation[i].content.value_or(std::string());
          ++i;
        }
        step.tool_calls.push_back(std::move(tc));
      }
    }
    trace.push_back(std::move(step));
  }
  return trace;
}

}  // namespace ombr
