// The run trace built from a run's conversation, and the step prompt.
#include "jobs/trace.h"

#include <gtest/gtest.h>

#include "jobs/prompts.h"
#include "records/forms.h"

namespace ombr {
namespace {

// Builds one message of a conversation by hand. Leaving out the content keeps it unset, which is
// not the same input as an empty string, and the trace cases use both. The calls are pairs of a
// tool name and its arguments written as JSON text.
ChatMessage msg(std::string role, std::optional<std::string> content = std::nullopt,
                std::vector<std::pair<std::string, std::string>> calls = {}) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  // Without calls the field stays unset instead of holding an empty list, as in a plain text
  // answer.
  if (!calls.empty()) {
    std::vector<WireToolCall> wire;
    // The arguments must be valid JSON, since value() is taken unchecked: a bare string needs its
    // own quotes, as in "raw text" below.
    for (auto& [name, args] : calls) wire.push_back({{name, json::parse(args).value()}});
    m.tool_calls = std::move(wire);
  }
  return m;
}

// Each assistant message opens a step, numbered from 0, and user messages add none. Tool messages
// carry no call id here, so results go to the calls of the step by order: with calls a and b and
// the one result "ra", a gets "ra" and b gets null. A tool message after an answer without calls
// is dropped.
TEST(RunTrace, Shapes) {
  struct Case {
    const char* what;
    std::vector<ChatMessage> conversation;
    const char* trace;  // compact JSON of the trace
  };
  const Case cases[] = {
      {"one user message", {msg("user", "go")}, "[]"},
      {"a plain answer",
       {msg("user", "go"), msg("assistant", "done")},
       R"([{"step":0,"llm_text":"done","tool_calls":[]}])"},
      {"two calls with results, then the answer",
       {msg("user", "go"), msg("assistant", "", {{"a", "{}"}, {"b", "{}"}}), msg("tool", "ra"),
        msg("tool", "rb"), msg("assistant", "final")},
       R"([{"step":0,"llm_text":null,"tool_calls":[{"name":"a","args":"{}","result":"ra"},)"
       R"({"name":"b","args":"{}","result":"rb"}]},{"step":1,"llm_text":"final","tool_calls":[]}])"},
      {"two calls, one result",
       {msg("user", "go"), msg("assistant", std::nullopt, {{"a", "{}"}, {"b", "{}"}}),
        msg("tool", "ra"), msg("assistant", "final")},
       R"([{"step":0,"llm_text":null,"tool_calls":[{"name":"a","args":"{}","result":"ra"},)"
       R"({"name":"b","args":"{}","result":null}]},{"step":1,"llm_text":"final","tool_calls":[]}])"},
      {"a tool message without content",
       {msg("user", "go"), msg("assistant", std::nullopt, {{"a", "{}"}}), msg("tool")},
       R"([{"step":0,"llm_text":null,"tool_calls":[{"name":"a","args":"{}","result":""}]}])"},
      {"nudges between answers; a blank text is kept",
       {msg("user", "go"), msg("assistant", "one"), msg("user", "nudge"), msg("assistant", " "),
        msg("user", "nudge"), msg("tool", "stray"), msg("assistant", "three")},
       R"([{"step":0,"llm_text":"one","tool_calls":[]},{"step":1,"llm_text":" ","tool_calls":[]},)"
       R"({"step":2,"llm_text":"three","tool_calls":[]}])"},
      {"pretty arguments: an object and a string",
       {msg("user", "go"),
        msg("assistant", std::nullopt,
            {{"read_file", R"({"path":"C:\\a \"b\""})"}, {"x", R"("raw text")"}}),
        msg("tool", "r1"), msg("tool", "r2")},
       R"([{"step":0,"llm_text":null,"tool_calls":[{"name":"read_file",)"
       R"("args":"{\n  \"path\": \"C:\\\\a \\\"b\\\"\"\n}","result":"r1"},)"
       R"({"name":"x","args":"\"raw text\"","result":"r2"}]}])"},
  };
  // The comparison is on text, so key order counts, and so do the line breaks and two-space indent
  // inside args.
  for (const Case& c : cases)
    EXPECT_EQ(rec::to_compact(build_run_trace(c.conversation)), c.trace) << c.what;
}

JobStep step(std::string type, std::optional<std::string> instruction,
             std::optional<std::string> tool = std::nullopt,
             std::optional<std::string> hint = std::nullopt) {
  // Every step has the same first field, so the numbers in the expected prompts can only come from
  // the position in the list.
  return JobStep{"s", std::move(type), std::move(instruction), std::move(tool), std::move(hint)};
}

TEST(StepPrompt, Texts) {
  // No steps give no text at all, not a heading that counts 0 steps.
  EXPECT_EQ(build_job_steps_prompt({}), "");
  // Instruction and hint are expected without their outer spaces: "  tomorrow  " becomes
  // "tomorrow".
  EXPECT_EQ(
      build_job_steps_prompt({step("text", "Collect the figures"),
                              step("tool", " Look up the weather", "web_search", "  tomorrow  ")}),
      "Execute the following 2 steps IN ORDER. Do not skip any step.\n"
      "After each step output: checkmark Step N complete: [one line summary]\n"
      "\n"
      "STEP 1 \u2014 Collect the figures\n"
      "\n"
      "STEP 2 \u2014 Look up the weather\n"
      "Call tool: web_search\n"
      "Arguments hint: tomorrow");
  // One step; no instruction; a tool step without a name, one with an empty
  // name and a blank hint; a text step's tool fields are not shown.
  EXPECT_EQ(build_job_steps_prompt({step("tool", std::nullopt)}),
            "Execute the following 1 step IN ORDER. Do not skip any step.\n"
            "After each step output: checkmark Step N complete: [one line summary]\n"
            "\n"
            "STEP 1 \u2014");
  // An empty tool name still prints its line, ending in a space, whereas the unset name above
  // prints none. A hint of spaces only is left out.
  EXPECT_EQ(build_job_steps_prompt({step("tool", "a", "", "  "), step("text", "b", "x", "y")}),
            "Execute the following 2 steps IN ORDER. Do not skip any step.\n"
            "After each step output: checkmark Step N complete: [one line summary]\n"
            "\n"
            "STEP 1 \u2014 a\n"
            "Call tool: \n"
            "\n"
            "STEP 2 \u2014 b");
}

TEST(StepPrompt, DateLine) {
  // Hour 9 and minute 5 are padded to two digits in both forms, and the 33 seconds appear in
  // neither. The line ends with a blank line, which sets it apart from text put after it.
  LocalTime t{2026, 12, 14, 9, 5, 33, 0, 3600};
  EXPECT_EQ(job_date_line(t),
            "Current date and time: Monday, 14 December 2026 at 09:05 (2026-12-14_09-05)\n\n");
}

}  // namespace
}  // namespace ombr
