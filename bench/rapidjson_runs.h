/*
 * Turns run history text into records and back. Reading goes down the nesting of the data: the
 * array's elements go to run, its trace entries to step, and their tool calls to call, each
 * filling a record already placed in its parent's vector. A false from any level passes straight
 * up and makes read return nothing, so half-filled records never reach the caller. The three
 * object readers track the keys met in a bit mask, which serves both to refuse repeats and to
 * check required fields at the end. Writing walks the same nesting with a streaming writer and
 * builds no DOM.
 */
#pragma once
// The run history read and written with RapidJSON, for the benchmarks that set
// our record reader against it: the text is parsed to RapidJSON's DOM and the
// DOM walked into the same records ours builds (strings copied into
// std::string, times parsed, required fields, types and repeated keys checked),
// and records are written back as compact text with RapidJSON's writer.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/datetime.h"
#include "records/types.h"

namespace rjruns {

using ombr::Instant;
using ombr::JobRun;
using ombr::RunStatus;
using ombr::TraceStep;
using ombr::TraceToolCall;

// The view borrows the DOM's characters, so it must not outlive the Document, and v must already
// be known to be a string. Taking the stored length keeps any NUL inside the text.
inline std::string_view sv(const rapidjson::Value& v) { return {v.GetString(), v.GetStringLength()}; }

// Each reader returns false on a wrong type, a missing field or a repeated key.
inline bool str(const rapidjson::Value& v, std::string& out) {
  if (!v.IsString()) return false;
  out.assign(v.GetString(), v.GetStringLength());
  return true;
}
inline bool opt_str(const rapidjson::Value& v, std::optional<std::string>& out) {
  // Null leaves out as it was, which is empty in a freshly made record, so a null and an absent
  // key give the same result.
  if (v.IsNull()) return true;
  if (!v.IsString()) return false;
  out.emplace(v.GetString(), v.GetStringLength());
  return true;
}
inline bool instant(const rapidjson::Value& v, Instant& out) {
  if (!v.IsString()) return false;
  auto t = ombr::parse_rfc3339(sv(v));
  if (!t) return false;
  out = *t;
  return true;
}
inline bool u64(const rapidjson::Value& v, uint64_t& out) {
  // Holds only for whole numbers from 0 to 2^64-1, so -1 and 1.5 are refused, and so is 1.0, which
  // RapidJSON stores as a double.
  if (!v.IsUint64()) return false;
  out = v.GetUint64();
  return true;
}

// The bits are name 1, args 2 and result 4, and the mask 3 asks for the first two. Name and args
// alone give 3 and pass; args and result give 6, and 6 & 3 is 2, so the call is refused.
inline bool call(const rapidjson::Value& v, TraceToolCall& c) {
  if (!v.IsObject()) return false;
  unsigned seen = 0;
  for (auto& m : v.GetObject()) {
    std::string_view k = sv(m.name);
    unsigned bit;
    bool ok;
    if (k == "name") bit = 1, ok = str(m.value, c.name);
    else if (k == "args") bit = 2, ok = str(m.value, c.args);
    else if (k == "result") bit = 4, ok = opt_str(m.value, c.result);
    else continue;
    // An unknown key has already gone on to the next member, so bit is set whenever this line
    // runs, and unknown keys may repeat.
    if (!ok || (seen & bit)) return false;
    seen |= bit;
  }
  return (seen & 3) == 3;
}

inline bool step(const rapidjson::Value& v, TraceStep& s) {
  if (!v.IsObject()) return false;
  unsigned seen = 0;
  for (auto& m : v.GetObject()) {
    std::string_view k = sv(m.name);
    unsigned bit;
    bool ok = true;
    if (k == "step") {
      bit = 1, ok = u64(m.value, s.step);
    } else if (k == "llm_text") {
      bit = 2, ok = opt_str(m.value, s.llm_text);
    } else if (k == "tool_calls") {
      bit = 4;
      if (!m.value.IsArray()) return false;
      s.tool_calls.reserve(m.value.Size());
      for (auto& e : m.value.GetArray())
        if (!call(e, s.tool_calls.emplace_back())) return false;
    } else {
      continue;
    }
    if (!ok || (seen & bit)) return false;
    seen |= bit;
  }
  // Step (1) and tool_calls (4) are required, llm_text (2) is not. An empty tool_calls array still
  // sets its bit and passes.
  return (seen & 5) == 5;
}

inline bool run(const rapidjson::Value& v, JobRun& r) {
  if (!v.IsObject()) return false;
  unsigned seen = 0;
  for (auto& m : v.GetObject()) {
    std::string_view k = sv(m.name);
    unsigned bit;
    bool ok = true;
    if (k == "id") bit = 1, ok = str(m.value, r.id);
    else if (k == "job_id") bit = 2, ok = str(m.value, r.job_id);
    else if (k == "job_name") bit = 4, ok = str(m.value, r.job_name);
    else if (k == "started_at") bit = 8, ok = instant(m.value, r.started_at);
    else if (k == "finished_at") bit = 16, ok = instant(m.value, r.finished_at);
    else if (k == "duration_ms") bit = 32, ok = u64(m.value, r.duration_ms);
    else if (k == "status") {
      bit = 64;
      if (!m.value.IsString()) return false;
      // The match is exact and case-sensitive; any other status refuses the run, and with it the
      // whole text.
      if (sv(m.value) == "Success") r.status = RunStatus::Success;
      else if (sv(m.value) == "Error") r.status = RunStatus::Error;
      else return false;
    } else if (k == "output") bit = 128, ok = str(m.value, r.output);
    else if (k == "error") bit = 256, ok = opt_str(m.value, r.error);
    else if (k == "trace") {
      bit = 512;
      if (!m.value.IsArray()) return false;
      r.trace.reserve(m.value.Size());
      for (auto& e : m.value.GetArray())
        if (!step(e, r.trace.emplace_back())) return false;
    } else if (k == "profile_name") bit = 1024, ok = opt_str(m.value, r.profile_name);
    else if (k == "ran_at") {
      bit = 2048;
      // The optional is filled before the time is parsed into it. A failed parse leaves a value
      // there, but the run is then refused.
      if (!m.value.IsNull()) ok = instant(m.value, r.ran_at.emplace());
    } else continue;
    if (!ok || (seen & bit)) return false;
    seen |= bit;
  }
  // The eight fields from id to output hold bits 1 to 128, which add up to 255. Error, trace,
  // profile_name and ran_at lie above and may be missing: without output the low bits reach only
  // 127 and the run fails.
  return (seen & 255) == 255;
}

// Text to records: parse to the DOM, then walk it.
inline std::optional<std::vector<JobRun>> read(std::string_view text) {
  rapidjson::Document d;
  d.Parse(text.data(), text.size());
  // Empty text is a parse error and gives nullopt, while "[]" gives an empty vector.
  if (d.HasParseError() || !d.IsArray()) return std::nullopt;
  std::vector<JobRun> runs;
  runs.reserve(d.Size());
  for (auto& e : d.GetArray())
    if (!run(e, runs.emplace_back())) return std::nullopt;
  return runs;
}

// Records to compact text, the fields in the order ours writes them.
inline std::string write(const std::vector<JobRun>& runs) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  auto s = [&](std::string_view v) { w.String(v.data(), static_cast<rapidjson::SizeType>(v.size())); };
  // An empty optional is written as null, not left out, and opt_str reads that back as empty.
  auto os = [&](const std::optional<std::string>& v) {
    if (v) s(*v);
    else w.Null();
  };
  auto t = [&](Instant i) { s(ombr::format_rfc3339(i)); };
  w.StartArray();
  for (const JobRun& r : runs) {
    w.StartObject();
    // The comma operator fixes the order, key before value. The writer places colons and commas by
    // counting these, so each Key needs exactly one value after it.
    w.Key("id"), s(r.id);
    w.Key("job_id"), s(r.job_id);
    w.Key("job_name"), s(r.job_name);
    w.Key("started_at"), t(r.started_at);
    w.Key("finished_at"), t(r.finished_at);
    w.Key("duration_ms"), w.Uint64(r.duration_ms);
    w.Key("status"), s(r.status == RunStatus::Success ? "Success" : "Error");
    w.Key("output"), s(r.output);
    w.Key("error"), os(r.error);
    w.Key("trace");
    w.StartArray();
    for (const TraceStep& st : r.trace) {
      w.StartObject();
      w.Key("step"), w.Uint64(st.step);
      w.Key("llm_text"), os(st.llm_text);
      w.Key("tool_calls");
      w.StartArray();
      for (const TraceToolCall& c : st.tool_calls) {
        w.StartObject();
        w.Key("name"), s(c.name);
        w.Key("args"), s(c.args);
        w.Key("result"), os(c.result);
        w.EndObject();
      }
      w.EndArray();
      w.EndObject();
    }
    w.EndArray();
    w.Key("profile_name"), os(r.profile_name);
    w.EndObject();
  }
  w.EndArray();
  return std::string(buf.GetString(), buf.GetSize());
}

}  // namespace rjruns
