// The check every recorded event goes through: events the page reads as meant
// pass, and each way an event can miss the page is caught.
#include "support/page_events.h"

#include <gtest/gtest.h>

namespace ombr {
namespace {

// The parts agree with each other, and the checks rely on it: from 06:04:09 to 06:04:10.250 is
// 1250 ms, a "Success" has a null error, and the steps count up from 0. The text has no blanks
// between members, so pieces given to `run_with` must be written the same way. The `\n` in `args`
// stays a JSON escape because this is a raw string.
constexpr const char* kRun =
    R"({"id":"r1","job_id":"j1","job_name":"Job","started_at":"2026-06-05T06:04:09Z",)"
    R"("finished_at":"2026-06-05T06:04:10.250Z","duration_ms":1250,"status":"Success",)"
    R"("output":"ok","error":null,"trace":[{"step":0,"llm_text":null,"tool_calls":[)"
    R"({"name":"t","args":"{\n  \"a\": 1\n}","result":null}]},)"
    R"({"step":1,"llm_text":"done","tool_calls":[]}],"profile_name":null})";

// The sound run with pieces of its text replaced.
std::string run_with(std::initializer_list<std::pair<std::string_view, std::string_view>> edits) {
  // Works on a copy, so each case starts again from the sound run.
  std::string s = kRun;
  // Edits are applied in order, each to the result of the one before, and each replaces only the
  // first match.
  for (auto [from, to] : edits) {
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A piece that is not found is reported and skipped; calling `replace` at `npos` would throw.
    if (at != std::string::npos) s.replace(at, from.size(), to);
  }
  return s;
}

// Covers the optional forms as well: `left_out` and `refresh_token` may be missing, and a failed
// run has an empty output with an error text. In the clock case the run ends at 06:04:08, one
// second before it began, and the duration has to be 0, not -1000.
TEST(PageEvents, SoundEventsPass) {
  struct Case {
    const char* name;
    std::string payload;
  } cases[] = {
      {"agent-token", R"({"delta":"a\n\"b\""})"},
      {"agent-thinking", R"({"delta":""})"},
      {"agent-tool-call", R"({"name":"t","args":"{}"})"},
      {"agent-tool-result", R"({"name":"t","result":"r"})"},
      {"agent-done", R"({"error":null})"},
      {"agent-done", R"({"error":"model crashed"})"},
      {"debug-step-start", R"({"step":0,"schema_names":[]})"},
      {"debug-step-start", R"({"step":3,"schema_names":["a","b"]})"},
      {"debug-step-start",
       R"({"step":0,"schema_names":["a"],"left_out":[{"name":"a","source":"s2","kept":"s1"}]})"},
      {"debug-step-done", R"({"step":0,"llm_text":"","duration_ms":5})"},
      {"debug-run-done", R"({"total_ms":15,"error":null})"},
      {"job-run-done", kRun},
      {"job-run-done", run_with({{R"("status":"Success","output":"ok","error":null)",
                                  R"("status":"Error","output":"","error":"boom")"}})},
      // A clock that went back gives a duration of 0.
      {"job-run-done", run_with({{"06:04:10.250Z", "06:04:08Z"}, {"1250", "0"}})},
      {"openapi-token-refreshed", R"({"access_token":"t2","spec_id":"s1"})"},
      {"openapi-token-refreshed", R"({"access_token":"t2","spec_id":"s1","refresh_token":"r2"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test::page_event_problem(c.name, c.payload), std::nullopt)
        << c.name << " " << c.payload;
}

// Each payload goes wrong in one respect. Key order counts, so `args` before `name` is caught. A
// start of 08:04:09+02:00 is the same instant as 06:04:09Z but is refused for its form. An empty
// `llm_text` is wrong in a run's trace, where null is used, while `debug-step-done` takes the
// empty string and refuses null.
TEST(PageEvents, EventsThePageWouldMissAreCaught) {
  struct Case {
    const char* name;
    std::string payload;
    // Matched anywhere in the message, so the rest of its wording may change without breaking the
    // case.
    const char* problem;  // a piece of the text that names it
  } cases[] = {
      {"agent-tokens", R"({"delta":"a"})", "not an event the page listens for"},
      {"agent-token", R"({"delta":"a")", "not JSON"},
      {"agent-token", "{\"delta\":\"caf\xc3\"}", "not JSON"},
      {"agent-token", R"("a")", "expected an object"},
      {"agent-token", R"({"text":"a"})", "keys [text], expected [delta]"},
      {"agent-token", R"({"delta":"a","delta":"b"})", "keys [delta, delta]"},
      {"agent-token", R"({"delta":1})", "delta: expected a string"},
      {"agent-tool-call", R"({"args":"{}","name":"t"})", "expected [name, args]"},
      {"agent-tool-call", R"({"name":"t","args":"{\"a\":"})", "args: expected JSON text"},
      {"agent-done", R"({})", "expected [error]"},
      {"agent-done", R"({"error":false})", "expected null or a string"},
      {"debug-step-start", R"({"step":-1,"schema_names":[]})", "step: expected an unsigned"},
      {"debug-step-start", R"({"step":0,"schema_names":[null]})",
       "schema_names: expected a string"},
      {"debug-step-start", R"({"step":0,"schema_names":[],"left_out":[]})",
       "left_out: written only"},
      {"debug-step-start", R"({"step":0,"schema_names":[],"left_out":[{"name":"a"}]})",
       "left_out: keys"},
      {"debug-step-done", R"({"step":0,"llm_text":null,"duration_ms":5})", "llm_text"},
      {"debug-run-done", R"({"total_ms":1.5,"error":null})", "total_ms"},
      {"openapi-token-refreshed", R"({"spec_id":"s1","access_token":"t2"})",
       "expected [access_token"},
      {"openapi-token-refreshed", R"({"access_token":"","spec_id":"s1"})", "empty token"},
      {"job-run-done", run_with({{R"("profile_name":null)", R"("profile":null)"}}), "expected [id"},
      {"job-run-done", run_with({{"2026-06-05T06:04:09Z", "2026-06-05T08:04:09+02:00"}}),
       "started_at"},
      {"job-run-done", run_with({{R"("status":"Success")", R"("status":"Error")"}}), "status"},
      {"job-run-done", run_with({{R"("status":"Success")", R"("status":"success")"}}), "status"},
      {"job-run-done", run_with({{"1250", "1251"}}), "duration_ms"},
      {"job-run-done", run_with({{R"({"step":1)", R"({"step":2)"}}), "numbered"},
      {"job-run-done", run_with({{R"("llm_text":"done")", R"("llm_text":"")"}}), "left unset"},
      {"job-run-done", run_with({{R"("result":null)", R"("result":1)"}}), "result"},
  };
  for (const auto& c : cases) {
    auto problem = test::page_event_problem(c.name, c.payload);
    // Stops the test when nothing was caught, because the next line dereferences `problem`.
    ASSERT_TRUE(problem) << c.name << " " << c.payload;
    EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
  }
}

}  // namespace
}  // namespace ombr
