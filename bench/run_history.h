/*
 * Builds every record from its index alone, with no clock or randomness, so equal counts give
 * equal data, and puts quotes, newlines and non-ASCII text into the strings.
 */
#pragma once
// A run history for the JSON benchmarks: `n` runs of a job with traces, about
// 3.3 KiB each as pretty text.
#include <optional>
#include <string>
#include <vector>

#include "records/types.h"

namespace ombr {

inline std::vector<JobRun> make_runs(size_t n) {
  std::vector<JobRun> runs;
  runs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    JobRun r;
    r.id = "run-" + std::to_string(i);
    r.job_id = "job-" + std::to_string(i % 37);
    r.job_name = "Morning digest \"news\" #" + std::to_string(i % 37);
    r.started_at = Instant{1'740'000'000 + static_cast<int64_t>(i) * 60, 123'456'700};
    r.finished_at = Instant{r.started_at.secs + 12, 0};
    // Agrees with the two instants: 12 s less the start's 0.1234567 s is 11.8765 s, cut to whole
    // milliseconds.
    r.duration_ms = 11'876;
    // Runs 0, 5, 10 and so on fail, and only those get an error text below.
    r.status = i % 5 ? RunStatus::Success : RunStatus::Error;
    r.output = "Summary of the day:\n- item one\n- item two with ünïcödé\n" + std::string(200, 'x');
    if (r.status == RunStatus::Error) r.error = "HTTP 500: model crashed";
    for (uint64_t s = 0; s < 4; ++s) {
      // Steps 1 and 3 carry thinking text, 0 and 2 none.
      TraceStep st{s, s % 2 ? std::optional<std::string>("thinking about step " + std::to_string(s)) : std::nullopt, {}};
      st.tool_calls.push_back({"read_file", "{\n  \"path\": \"/home/u/notes.txt\"\n}", std::string(300, 'r')});
      st.tool_calls.push_back({"web_search", "{\n  \"query\": \"weather\"\n}", std::nullopt});
      r.trace.push_back(std::move(st));
    }
    r.profile_name = "Work";
    runs.push_back(std::move(r));
  }
  return runs;
}

}  // namespace ombr
