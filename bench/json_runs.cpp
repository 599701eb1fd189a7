// Reading and writing a large run history (10,000 runs with traces): our record
// reader and writer against stock C++ JSON libraries on the same bytes. Prints
// each time and the ratio ours / stock (below 1 means ours is faster).
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "json/doc.h"
#include "records/forms.h"

using namespace ombr;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<JobRun> make_runs(size_t n) {
  std::vector<JobRun> runs;
  runs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    JobRun r;
    r.id = "run-" + std::to_string(i);
    r.job_id = "job-" + std::to_string(i % 37);
    r.job_name = "Morning digest \"news\" #" + std::to_string(i % 37);
    r.started_at = Instant{1'740'000'000 + static_cast<int64_t>(i) * 60, 123'456'700};
    r.finished_at = Instant{r.started_at.secs + 12, 0};
    r.duration_ms = 11'876;
    r.status = i % 5 ? RunStatus::Success : RunStatus::Error;
    r.output = "Summary of the day:\n- item one\n- item two with ünïcödé\n" + std::string(200, 'x');
    if (r.status == RunStatus::Error) r.error = "HTTP 500: model crashed";
    for (uint64_t s = 0; s < 4; ++s) {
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

template <class F>
double best_ms(F&& f, int reps = 5) {
  double best = 1e100;
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  auto runs = make_runs(10'000);
  std::string text = rec::to_pretty(runs);
  std::printf("run history: %zu runs, %.1f MiB\n", runs.size(), text.size() / 1048576.0);

  size_t sink = 0;
  double ours_read = best_ms([&] { sink += rec::from_text<std::vector<JobRun>>(text)->size(); });
  double nl_read = best_ms([&] { sink += nlohmann::json::parse(text).size(); });
  double rj_read = best_ms([&] {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    sink += d.Size();
  });
  double doc_only = best_ms([&] { sink += json::parse_doc(text)->nodes.size(); });
  std::printf("  (our document pass alone: %.1f ms)\n", doc_only);
  double ours_write = best_ms([&] { sink += rec::to_pretty(runs).size(); });
  auto nl_doc = nlohmann::json::parse(text);
  double nl_write = best_ms([&] { sink += nl_doc.dump(2).size(); });
  rapidjson::Document rj_doc;
  rj_doc.Parse(text.data(), text.size());
  double rj_write = best_ms([&] {
    rapidjson::StringBuffer buf;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
    w.SetIndent(' ', 2);
    rj_doc.Accept(w);
    sink += buf.GetSize();
  });

  std::printf("read  (text -> records): ours %.1f ms | nlohmann (text -> DOM) %.1f ms, ratio %.2f | "
              "rapidjson (text -> DOM) %.1f ms, ratio %.2f\n",
              ours_read, nl_read, ours_read / nl_read, rj_read, ours_read / rj_read);
  std::printf("write (records -> pretty text): ours %.1f ms | nlohmann %.1f ms, ratio %.2f | "
              "rapidjson %.1f ms, ratio %.2f\n",
              ours_write, nl_write, ours_write / nl_write, rj_write, ours_write / rj_write);
  return sink == 0;
}
