// Coverage-guided fuzzing of the JSON text reader and the record readers built on
// it. Every input must either fail with a text or read; what reads must write
// back and read again to the same value, its objects must hold what a sorted map
// fed their entries in text order holds, and every node's bytes, from its first
// to the end found for error places, must read alone as the same node.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include "json/doc.h"
#include "json/value.h"
#include "records/forms.h"
#include "records/sealer.h"

using namespace ombr;

namespace {
const Sealer& test_sealer() {
  static const Sealer sealer(Sealer::Key{1, 2, 3});
  return sealer;
}
// A node's bytes, read alone, give a node of the same kind and subtree size.
void check_node_ends(std::string_view text) {
  auto doc = json::parse_doc(text);
  if (!doc) return;
  for (size_t i = 0; i < doc->nodes.size(); ++i) {
    const json::Node& n = doc->nodes[i];
    uint32_t end = doc->end(n);
    if (end <= n.begin || end > text.size()) std::abort();
    auto alone = json::parse_doc(text.substr(n.begin, end - n.begin));
    if (!alone || alone->root().kind != n.kind || alone->nodes.size() != n.next - i) std::abort();
  }
}

// The value read from a node: every object as a sorted map fed its entries in
// text order would hold them (ascending keys, the last of a repeated key).
void check_objects(const json::Doc& doc, const json::Node& n, const json::Value& v) {
  if (v.kind() != n.kind) std::abort();
  if (n.kind == json::Kind::Array) {
    size_t i = 0;
    doc.each_element(n, [&](const json::Node& e) { check_objects(doc, e, v.as_array().at(i++)); });
  } else if (n.kind == json::Kind::Object) {
    std::map<std::string_view, const json::Node*> model;
    doc.each_entry(n, [&](const json::Node& k, const json::Node& e) { model[doc.str(k)] = &e; });
    const json::Object& o = v.as_object();
    if (o.size() != model.size()) std::abort();
    auto it = o.begin();
    for (const auto& [key, e] : model) {
      if (it->first != key) std::abort();
      check_objects(doc, *e, it->second);
      ++it;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Sealer* sealer = &test_sealer();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_node_ends(text);
  if (auto v = json::parse(text)) {
    auto doc = json::parse_doc(text);
    if (!doc) std::abort();
    check_objects(*doc, doc->root(), *v);
    auto again = json::parse(json::write_compact(*v));
    if (!again || !(*again == *v)) {
      // NaN never compares equal; the writer turns it into null anyway.
      std::abort();
    }
    auto pretty = json::parse(json::write_pretty(*v));
    if (!pretty) std::abort();
  } else if (v.error().empty()) {
    std::abort();
  }
  if (auto jobs = rec::from_text<std::vector<ScheduledJob>>(text, sealer)) {
    // Stored secrets are sealed and come back unsealed.
    auto back = rec::from_text<std::vector<ScheduledJob>>(rec::to_pretty(*jobs, sealer), sealer);
    if (!back || rec::to_compact(*back) != rec::to_compact(*jobs)) std::abort();
  }
  if (auto runs = rec::from_text<std::vector<JobRun>>(text)) {
    auto back = rec::from_text<std::vector<JobRun>>(rec::to_pretty(*runs));
    if (!back || rec::to_compact(*back) != rec::to_compact(*runs)) std::abort();
  }
  (void)rec::from_text<ChatChunk>(text);
  (void)rec::from_text<TagsResponse>(text);
  return 0;
}
