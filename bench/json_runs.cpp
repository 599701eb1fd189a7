// Reading and writing a large run history (10,000 runs with traces): our record
// reader and writer against stock C++ JSON libraries on the same bytes, in one
// process. Reading is set against RapidJSON parsing to its DOM and walking it
// into the same records (rapidjson_runs.h), and against its parse alone; the
// 1,000-run history shows how reading grows. Prints each time and the ratio
// ours / stock (below 1 means ours is faster).
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <string>
#include <vector>

#include "json/doc.h"
#include "records/forms.h"
#include "rapidjson_runs.h"
#include "run_history.h"

using namespace ombr;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double time_ms(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

template <class F>
double best_ms(F&& f, int reps = 5) {
  double best = 1e100;
  for (int i = 0; i < reps; ++i) best = std::min(best, time_ms(f));
  return best;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct ReadTimes {
  double ours, rj_walk, rj_parse, doc_only;
};

// Reading `text` into records, ours and RapidJSON's, alternated round by round;
// medians of `rounds`.
ReadTimes read_times(const std::string& text, int rounds, size_t& sink) {
  std::vector<double> ours, rj_walk, rj_parse, doc_only;
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(time_ms([&] { sink += rec::from_text<std::vector<JobRun>>(text)->size(); }));
    rj_walk.push_back(time_ms([&] { sink += rjruns::read(text)->size(); }));
    rj_parse.push_back(time_ms([&] {
      rapidjson::Document d;
      d.Parse(text.data(), text.size());
      sink += d.Size();
    }));
    doc_only.push_back(time_ms([&] { sink += json::parse_doc(text)->root().count; }));
  }
  return {median(ours), median(rj_walk), median(rj_parse), median(doc_only)};
}

}  // namespace

int main(int argc, char** argv) {
  auto runs = make_runs(10'000);
  std::string text = rec::to_pretty(runs);
  // `--profile N`: only our read, N times, for a profiler.
  if (argc == 3 && std::string_view(argv[1]) == "--profile") {
    size_t n = 0;
    for (int i = std::atoi(argv[2]); i > 0; --i) n += rec::from_text<std::vector<JobRun>>(text)->size();
    return n == 0;
  }
  std::printf("run history: %zu runs, %.1f MiB\n", runs.size(), text.size() / 1048576.0);

  size_t sink = 0;
  // The RapidJSON walk builds the same records as ours.
  if (rec::to_compact(*rjruns::read(text)) != rec::to_compact(*rec::from_text<std::vector<JobRun>>(text))) {
    std::fprintf(stderr, "the RapidJSON walk and ours read different records\n");
    return 1;
  }
  constexpr int kRounds = 11;
  std::string small = rec::to_pretty(make_runs(1'000));
  ReadTimes t1k = read_times(small, kRounds, sink);
  ReadTimes t = read_times(text, kRounds, sink);
  double nl_read = best_ms([&] { sink += nlohmann::json::parse(text).size(); }, 3);
  std::printf("read 10,000 runs (medians of %d alternated rounds):\n"
              "  ours (text -> records)            %7.1f ms   (document pass alone %.1f ms)\n"
              "  RapidJSON parse and walk -> records %7.1f ms   ours / it %.2f\n"
              "  RapidJSON parse to DOM only       %7.1f ms   ours / it %.2f\n"
              "  nlohmann parse to DOM (best of 3) %7.1f ms   ours / it %.2f\n",
              kRounds, t.ours, t.doc_only, t.rj_walk, t.ours / t.rj_walk, t.rj_parse, t.ours / t.rj_parse,
              nl_read, t.ours / nl_read);
  std::printf("read 1,000 runs (%.1f MiB): ours %.1f ms, RapidJSON parse and walk %.1f ms; "
              "growth to 10,000: ours %.1fx, RapidJSON %.1fx\n",
              small.size() / 1048576.0, t1k.ours, t1k.rj_walk, t.ours / t1k.ours, t.rj_walk / t1k.rj_walk);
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

  std::printf("write (records -> pretty text): ours %.1f ms | nlohmann %.1f ms, ratio %.2f | "
              "rapidjson %.1f ms, ratio %.2f\n",
              ours_write, nl_write, ours_write / nl_write, rj_write, ours_write / rj_write);
  return sink == 0;
}
