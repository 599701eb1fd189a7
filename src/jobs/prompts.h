#pragma once
// The texts a job run sends the model: the user message built from the job's
// steps, and the system prompt (date line, base prompt, folder sentence and the
// closing sentence).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services.h"
#include "records/types.h"

namespace ombr {

inline constexpr std::string_view kJobDefaultPrompt =
    "You are a helpful assistant. Complete the user's request thoroughly.";

// The base prompt of a job with steps and no system prompt of its own.
extern const std::string_view kStepExecutorPrompt;

// The user message of a job with steps; empty for no steps.
std::string build_job_steps_prompt(const std::vector<JobStep>& steps);

// "Current date and time: {human} ({stamp})" and two line breaks.
std::string job_date_line(const LocalTime& local);

// The whole system prompt of a run: the job's system prompt when it has one
// (also an empty one), else the step executor prompt for a job with steps, else
// the default prompt; with the date line before it and the folder sentence (when
// there are folders) and the closing sentence after it.
std::string build_job_system_prompt(const std::optional<std::string>& system_prompt, bool has_steps,
                                    const LocalTime& local,
                                    const std::vector<std::string>& allowed_dirs);

}  // namespace ombr
