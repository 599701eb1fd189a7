#pragma once
// A JSON document read from text, kept as a flat list of nodes in document
// order (a container is followed by its subtree) that remember where in the text
// they stood. Object entries keep their text order and any repeated keys, so
// record readers can report duplicates and error positions. Strings without
// escapes are views into the text, which must outlive the Doc.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace ombr::json {

struct Node {
  uint32_t begin = 0;  // offset of the first byte
  uint32_t end = 0;    // offset one past the last byte
  uint32_t next = 0;   // index of the first node after this node's subtree
  uint32_t count = 0;  // arrays: elements; objects: entries (key and value nodes alternate);
                       // strings: length in bytes
  union {
    bool b;
    uint64_t u;
    int64_t i;
    double f;
    uint64_t str;  // strings: offset into the text, or into the arena when escaped
  } num{};
  Kind kind = Kind::Null;
  bool escaped = false;
};

struct SyntaxError {
  std::string message;
  uint32_t offset;            // the error's place, for " at line {} column {}"
  bool over_budget = false;   // refused by ParseLimits: the message has no place
};

class Doc {
 public:
  std::string_view text;
  std::vector<Node> nodes;  // nodes[0] is the root

  const Node& root() const { return nodes[0]; }
  // Children in order: the first follows its container; each next one follows
  // the previous child's subtree.
  const Node* first_child(const Node& container) const { return &container + 1; }
  const Node* next_sibling(const Node& child) const { return nodes.data() + child.next; }
  std::string_view str(const Node& n) const {
    return std::string_view((n.escaped ? std::string_view(arena) : text).data() + n.num.str, n.count);
  }

  std::string arena;  // strings that had escapes, decoded
};

// A memory budget for text from a peer: past `max_nodes` values (every scalar,
// key, array and object counts one) the read stops with kTooLarge. Zero means no
// limit, as for the app's own files.
struct ParseLimits {
  uint64_t max_nodes = 0;
};

// The text of a read refused by its budget (no position follows it).
std::string too_large_text(uint64_t max_nodes);

std::expected<Doc, SyntaxError> parse_doc(std::string_view text, ParseLimits limits = {});

// " at line L column C" for an offset into text (lines from 1; the column counts
// the bytes of the line before the offset).
std::string position_suffix(std::string_view text, uint32_t offset);

// The node as a held JSON value (a repeated key keeps its last value).
Value to_value(const Doc& doc, const Node& node);

}  // namespace ombr::json
