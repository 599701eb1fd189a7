/*
 * Checks that an event's JSON payload has exactly the form its name calls for. The payload is
 * parsed, then a chain of name comparisons picks the expected keys and value kinds, with a longer
 * check for finished job runs. The checks share one object that keeps the first problem found, and
 * later steps consult it before they read values that depend on earlier ones. The caller gets that
 * problem as text, or nothing when the payload fits.
 */
#include "support/page_events.h"

#include <functional>
#include <initializer_list>
#include <vector>

#include "json/datetime.h"
#include "json/doc.h"

namespace ombr::test {
namespace {

using json::Kind;
using json::Node;

// Reads a payload's shape; the first thing found wrong is kept in `problem`.
class Shape {
 public:
  // Keeps a reference, so the document must outlive this object and the nodes it hands out.
  explicit Shape(const json::Doc& doc) : m_doc(doc) {}

  std::string problem;
  bool ok() const { return problem.empty(); }
  // Later problems are ignored, since they often follow from the first.
  void fail(std::string_view where, std::string_view what) {
    if (problem.empty()) problem = std::string(where) + ": " + std::string(what);
  }

  // The values of an object holding exactly `keys`, in that order (empty when
  // it does not).
  std::vector<const Node*> object(const Node& n, std::string_view where,
                                  std::initializer_list<std::string_view> keys) {
    // Callers take an empty result as the sign of failure, which works because they all ask for at
    // least one key.
    std::vector<const Node*> values;
    if (n.kind != Kind::Object) {
      fail(where, "expected an object");
      return {};
    }
    std::string found;
    const Node* c = n.count ? m_doc.first_child(n) : nullptr;
    for (uint32_t i = 0; i < n.count; ++i) {
      // Children lie as key, value, key, value. The value is the node right after its key, while
      // the next key is reached through the value's sibling, which steps over whatever is nested
      // inside.
      const Node* value = c + 1;
      found += (i ? ", " : "") + std::string(m_doc.str(*c));
      values.push_back(value);
      c = m_doc.next_sibling(*value);
    }
    std::string wanted;
    for (auto k : keys) wanted += (wanted.empty() ? "" : ", ") + std::string(k);
    // Comparing the joined names catches a missing, extra, repeated or misplaced key in one test:
    // "args, name" is not "name, args".
    if (found != wanted) {
      fail(where, "keys [" + found + "], expected [" + wanted + "]");
      return {};
    }
    return values;
  }

  void string(const Node* n, std::string_view where) {
    if (n && n->kind != Kind::String) fail(where, "expected a string");
  }
  void null_or_string(const Node* n, std::string_view where) {
    if (n && n->kind != Kind::String && n->kind != Kind::Null)
      fail(where, "expected null or a string");
  }
  void u64(const Node* n, std::string_view where) {
    if (n && n->kind != Kind::U64) fail(where, "expected an unsigned integer");
  }
  // A JSON text (the arguments of a tool call).
  void json_text(const Node* n, std::string_view where) {
    string(n, where);
    // The text is read only once the node is known to be a string, hence the test of ok() first.
    if (ok() && !json::parse_doc(text(n))) fail(where, "expected JSON text");
  }
  std::optional<Instant> date_time(const Node* n, std::string_view where) {
    string(n, where);
    if (!ok()) return std::nullopt;
    auto t = parse_rfc3339(text(n));
    // An offset such as "+02:00" is refused even where it names the same instant; the text has to
    // end in "Z".
    if (!t || !text(n).ends_with("Z")) {
      fail(where, "expected a UTC date-time");
      return std::nullopt;
    }
    return *t;
  }
  // Calls `each` with every element of a list.
  void list(const Node* n, std::string_view where, const std::function<void(const Node&)>& each) {
    if (!n) return;
    if (n->kind != Kind::Array) return fail(where, "expected a list");
    const Node* c = n->count ? m_doc.first_child(*n) : nullptr;
    // Stops at the first problem, including one raised by `each` itself.
    for (uint32_t i = 0; i < n->count && ok(); ++i) {
      each(*c);
      c = m_doc.next_sibling(*c);
    }
  }

  std::string_view text(const Node* n) const { return m_doc.str(*n); }

 private:
  const json::Doc& m_doc;
};

// A finished run as the jobs page reads it, with what the job runner promises
// of it: the status goes with the error, the duration with the two times, the
// steps are numbered in order and an empty step text is left unset.
void job_run(Shape& s, const Node& root) {
  auto v = s.object(root, "run",
                    {"id", "job_id", "job_name", "started_at", "finished_at", "duration_ms",
                     "status", "output", "error", "trace", "profile_name"});
  if (v.empty()) return;
  s.string(v[0], "id");
  s.string(v[1], "job_id");
  s.string(v[2], "job_name");
  auto started = s.date_time(v[3], "started_at");
  auto finished = s.date_time(v[4], "finished_at");
  s.u64(v[5], "duration_ms");
  s.string(v[6], "status");
  s.string(v[7], "output");
  s.null_or_string(v[8], "error");
  s.null_or_string(v[10], "profile_name");
  // Everything below dereferences the two times and relies on the kinds checked above, which holds
  // only if nothing has failed.
  if (!s.ok()) return;
  std::string_view status = s.text(v[6]);
  if (status != "Success" && status != "Error")
    return s.fail("status", "expected Success or Error");
  // Both sides must agree, so an "Error" with a null error fails, and so does a "Success" that
  // carries one.
  if ((status == "Error") != (v[8]->kind == Kind::String))
    return s.fail("status", "\"Error\" exactly when an error is set");
  // The nanosecond part may be negative and corrects the seconds: from 10.9 s to 12.1 s is
  // 2000000000 - 800000000 = 1200000000 ns, so 1200 ms is expected.
  int64_t ns = (finished->secs - started->secs) * 1'000'000'000 +
               (int64_t(finished->nanos) - int64_t(started->nanos));
  // Milliseconds are cut off, not rounded: 1999999 ns counts as 1. A finish before the start
  // counts as 0.
  if (v[5]->num.u != uint64_t(ns < 0 ? 0 : ns / 1'000'000))
    return s.fail("duration_ms", "not the time from started_at to finished_at");
  uint64_t step = 0;
  s.list(v[9], "trace", [&](const Node& n) {
    auto t = s.object(n, "trace step", {"step", "llm_text", "tool_calls"});
    if (t.empty()) return;
    s.u64(t[0], "step");
    s.null_or_string(t[1], "llm_text");
    // The counter moves on inside the comparison, so each step is held against its position in the
    // list.
    if (s.ok() && t[0]->num.u != step++) s.fail("step", "steps are numbered 0, 1, 2, ... in order");
    if (s.ok() && t[1]->kind == Kind::String && s.text(t[1]).empty())
      s.fail("llm_text", "an empty text is left unset");
    s.list(t[2], "tool_calls", [&](const Node& c) {
      auto call = s.object(c, "tool call", {"name", "args", "result"});
      if (call.empty()) return;
      s.string(call[0], "name");
      s.json_text(call[1], "args");
      s.null_or_string(call[2], "result");
    });
  });
}

// Each branch leaves when object() comes back empty, because the indexes into `v` are valid only
// after the keys matched.
void payload(Shape& s, std::string_view name, const Node& root) {
  if (name == "agent-token" || name == "agent-thinking") {
    auto v = s.object(root, "payload", {"delta"});
    if (!v.empty()) s.string(v[0], "delta");
  } else if (name == "agent-tool-call") {
    auto v = s.object(root, "payload", {"name", "args"});
    if (v.empty()) return;
    s.string(v[0], "name");
    s.json_text(v[1], "args");
  } else if (name == "agent-tool-result") {
    auto v = s.object(root, "payload", {"name", "result"});
    if (v.empty()) return;
    s.string(v[0], "name");
    s.string(v[1], "result");
  } else if (name == "agent-done") {
    auto v = s.object(root, "payload", {"error"});
    if (!v.empty()) s.null_or_string(v[0], "error");
  } else if (name == "debug-step-start") {
    // Same-named tools left out of the step are listed for the trace panel.
    bool left_out = root.kind == Kind::Object && root.count == 3;
    // The member count only chooses which key list to compare with; three members with a wrong
    // name still fail in object().
    auto v = left_out ? s.object(root, "payload", {"step", "schema_names", "left_out"})
                      : s.object(root, "payload", {"step", "schema_names"});
    if (v.empty()) return;
    s.u64(v[0], "step");
    s.list(v[1], "schema_names", [&](const Node& n) { s.string(&n, "schema_names"); });
    if (!left_out) return;
    // The list is optional but may not be empty: with nothing left out, the key has to be absent.
    if (s.ok() && v[2]->kind == Kind::Array && v[2]->count == 0)
      return s.fail("left_out", "written only when a tool was left out");
    s.list(v[2], "left_out", [&](const Node& n) {
      auto t = s.object(n, "left_out", {"name", "source", "kept"});
      for (size_t i = 0; i < t.size(); ++i) s.string(t[i], "left_out");
    });
  } else if (name == "debug-step-done") {
    auto v = s.object(root, "payload", {"step", "llm_text", "duration_ms"});
    if (v.empty()) return;
    s.u64(v[0], "step");
    s.string(v[1], "llm_text");
    s.u64(v[2], "duration_ms");
  } else if (name == "debug-run-done") {
    auto v = s.object(root, "payload", {"total_ms", "error"});
    if (v.empty()) return;
    s.u64(v[0], "total_ms");
    s.null_or_string(v[1], "error");
  } else if (name == "job-run-done") {
    job_run(s, root);
  } else if (name == "openapi-token-refreshed") {
    // A provider that rotates the refresh token has it announced as well.
    bool rotated = root.kind == Kind::Object && root.count == 3;
    // As above, the count picks the form, and the names are still checked in full.
    auto v = rotated ? s.object(root, "payload", {"access_token", "spec_id", "refresh_token"})
                     : s.object(root, "payload", {"access_token", "spec_id"});
    if (v.empty()) return;
    const char* keys[] = {"access_token", "spec_id", "refresh_token"};
    // Runs over the values found, so the same loop serves two keys or three.
    for (size_t i = 0; i < v.size(); ++i) s.string(v[i], keys[i]);
    if (s.ok() && s.text(v[0]).empty()) s.fail("access_token", "an empty token is no token");
  } else {
    s.fail(name, "not an event the page listens for");
  }
}

}  // namespace

// Gives nothing when the payload fits. Otherwise the text leads with the event's name, as in
// "`agent-done` payload: expected an object".
std::optional<std::string> page_event_problem(std::string_view name, std::string_view text) {
  auto doc = json::parse_doc(text);
  if (!doc) return "`" + std::string(name) + "`: the payload is not JSON: " + doc.error().message;
  Shape s(*doc);
  payload(s, name, doc->root());
  if (s.ok()) return std::nullopt;
  return "`" + std::string(name) + "` " + s.problem;
}

}  // namespace ombr::test
