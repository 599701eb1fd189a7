/*
 * Turns a job's steps into the numbered user message and assembles the system prompt around a
 * chosen base text. Both builders only join strings from their arguments and the constants here,
 * so the caller supplies the local time and the folder list. The parts of the system prompt bring
 * their own line breaks, which is why they are appended with nothing between them.
 */
#include "jobs/prompts.h"

#include <fmt/format.h>

#include "tools/datetime.h"
#include "util/utf8.h"

namespace ombr {

// "checkmark" and "X" stand in the text as plain words; the dashes are em dashes.
const std::string_view kStepExecutorPrompt =
    "You are a fully autonomous automated job executor. There is no human present \u2014 do not "
    "ask for confirmation, permission, or input at any point.\n"
    "Rules:\n"
    "- Execute ALL steps in order, one after another, without stopping or waiting.\n"
    "- NEVER ask for confirmation. NEVER say 'please confirm' or 'shall I continue'. Just "
    "continue.\n"
    "- After each step output: checkmark Step N complete: [one line summary] \u2014 then "
    "immediately proceed to the next step.\n"
    "- When a tool returns a value you must pass to the next step, copy it EXACTLY as returned "
    "\u2014 no paraphrasing or modification.\n"
    "- If a step fails, output: X Step N failed: [reason] \u2014 then continue with the remaining "
    "steps.\n"
    "- Keep going until all steps are done.";

namespace {

// Added to every system prompt, a job's own included. The leading line breaks set it apart from
// whatever comes before.
constexpr std::string_view kClosingSentence =
    "\n\nIMPORTANT: Always finish with a written summary or report of what you found or did. "
    "Never end on a tool call alone \u2014 always produce a final text response.";

std::string folder_sentence(const std::vector<std::string>& dirs) {
  // With no folders the sentence drops out whole, its line breaks too.
  if (dirs.empty()) return {};
  return fmt::format(
      "\n\nYou have access to these folders on the user's computer: {}. Always use full absolute "
      "paths when accessing files. Never use '.' or '~'.",
      fmt::join(dirs, ", "));
}

}  // namespace

std::string build_job_steps_prompt(const std::vector<JobStep>& steps) {
  if (steps.empty()) return {};
  size_t n = steps.size();
  std::string out = fmt::format(
      "Execute the following {} step{} IN ORDER. Do not skip any step.\n"
      "After each step output: checkmark Step N complete: [one line summary]\n\n",
      n, n == 1 ? "" : "s");
  for (size_t i = 0; i < n; ++i) {
    const JobStep& step = steps[i];
    // The view points into the step's own string, so nothing is copied. A missing instruction
    // gives an empty view, and the STEP line then ends after its dash.
    std::string_view instruction =
        step.instruction ? trim_white_space(*step.instruction) : std::string_view();
    out += fmt::format("STEP {} \u2014 {}\n", i + 1, instruction);
    // For any other step type a tool name or hint is ignored, even when set.
    if (step.step_type == "tool") {
      if (step.tool_name) out += fmt::format("Call tool: {}\n", *step.tool_name);
      std::string_view hint =
          step.tool_hint ? trim_white_space(*step.tool_hint) : std::string_view();
      // A hint of white space alone is trimmed to nothing and gets no line.
      if (!hint.empty()) out += fmt::format("Arguments hint: {}\n", hint);
    }
    out += '\n';
  }
  // White space at the end of the whole text goes (the last step's line breaks,
  // and whatever an untrimmed tool name ends with); the head starts with a word.
  return std::string(trim_white_space(out));
}

std::string job_date_line(const LocalTime& t) {
  std::string year = year_text(t.year);
  std::string human = fmt::format("{}, {:02} {} {} at {:02}:{:02}", weekday_name(t.weekday), t.day,
                                  month_name(t.month), year, t.hour, t.minute);
  // Padded to two digits and without spaces or colons: 5 March at 9:07 ends in "-03-05_09-07".
  std::string stamp =
      fmt::format("{}-{:02}-{:02}_{:02}-{:02}", year, t.month, t.day, t.hour, t.minute);
  return fmt::format("Current date and time: {} ({})\n\n", human, stamp);
}

std::string build_job_system_prompt(const std::optional<std::string>& system_prompt, bool has_steps,
                                    const LocalTime& local,
                                    const std::vector<std::string>& allowed_dirs) {
  // Chosen by presence, not content: an empty system prompt still wins over both built-in texts,
  // even for a job with steps.
  std::string_view base = system_prompt ? std::string_view(*system_prompt)
                          : has_steps   ? kStepExecutorPrompt
                                        : kJobDefaultPrompt;
  std::string out = job_date_line(local);
  out += base;
  out += folder_sentence(allowed_dirs);
  out += kClosingSentence;
  return out;
}

}  // namespace ombr
