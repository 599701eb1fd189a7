#pragma once
// A JSON document read from text, kept as a flat tree of nodes that remember
// where in the text they stood. Object entries keep their text order and any
// repeated keys, so record readers can report duplicates and error positions.
// Strings without escapes are views into the text, which must outlive the Doc.
#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace ombr::json {

struct Node {
  Kind kind = Kind::Null;
  uint32_t begin = 0;  // offset of the first byte
  uint32_t end = 0;    // offset one past the last byte
  uint32_t first = 0;  // arrays: index of the first element; objects: of the first key
  uint32_t count = 0;  // arrays: elements; objects: entries (key and value nodes alternate)
  union {
    bool b;
    uint64_t u;
    int64_t i;
    double f;
  } num{};
  std::string_view str;  // strings and object keys
};

struct SyntaxError {
  std::string message;
  uint32_t offset;  // the error's place, for " at line {} column {}"
};

class Doc {
 public:
  std::string_view text;
  std::vector<Node> nodes;
  uint32_t root_index = 0;

  const Node& root() const { return nodes[root_index]; }
  // Element i of an array node.
  const Node& element(const Node& array, uint32_t i) const { return nodes[array.first + i]; }
  // Key and value of entry i of an object node.
  const Node& key(const Node& object, uint32_t i) const { return nodes[object.first + 2 * i]; }
  const Node& value(const Node& object, uint32_t i) const { return nodes[object.first + 2 * i + 1]; }

  std::deque<std::string> unescaped;  // backing store of strings that had escapes
};

std::expected<Doc, SyntaxError> parse_doc(std::string_view text);

// " at line L column C" for an offset into text (lines from 1; the column counts
// the bytes of the line before the offset).
std::string position_suffix(std::string_view text, uint32_t offset);

// The node as a held JSON value (a repeated key keeps its last value).
Value to_value(const Doc& doc, const Node& node);

}  // namespace ombr::json
