#pragma once
// A JSON document read from text, kept as a flat list of nodes in document
// order (a container is followed by its subtree) that remember where in the text
// they stood. Object entries keep their text order and any repeated keys, so
// record readers can report duplicates and error positions. Strings without
// escapes are views into the text, which must outlive the Doc.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <string>
#include <string_view>

#include "json/value.h"

namespace ombr::json {

// Where a node ends is only wanted for error places, so it is not kept: Doc::end
// finds it again in the text.
struct Node {
  uint32_t begin = 0;  // offset of the first byte
  uint32_t next = 0;   // index of the first node after this node's subtree
  uint32_t count = 0;  // arrays: elements; objects: entries (key and value nodes alternate);
                       // strings: length in bytes
  Kind kind = Kind::Null;
  bool escaped = false;
  union {
    bool b;
    uint64_t u;
    int64_t i;
    double f;
    uint64_t str;  // strings: offset into the text, or into the arena when escaped
  } num{};
};
static_assert(sizeof(Node) == 24);

// The nodes of a Doc in one block of memory. A small list lives on the heap and
// grows with realloc. A large one (a long text) is mapped at once for as many
// nodes as the text could hold, in huge pages where the system gives them: only
// the pages the nodes touch are ever backed, the list never moves, and what is
// left past the last node is unmapped when the read is done.
class NodeList {
 public:
  NodeList() = default;
  NodeList(NodeList&& o) noexcept { take(o); }
  NodeList& operator=(NodeList&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  NodeList(const NodeList&) = delete;
  NodeList& operator=(const NodeList&) = delete;
  ~NodeList() { release(); }

  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  Node* data() { return m_data; }
  const Node* data() const { return m_data; }
  Node& operator[](size_t i) { return m_data[i]; }
  const Node& operator[](size_t i) const { return m_data[i]; }
  const Node* begin() const { return m_data; }
  const Node* end() const { return m_data + m_size; }

  // Room for `guess` nodes, or when `most` (an upper bound) is large, for `most`
  // nodes in mapped memory.
  void reserve(size_t guess, size_t most);
  // A new node at the end, its next set to the node after it.
  Node& add() {
    if (m_size == m_cap) grow();
    Node* n = new (m_data + m_size) Node;
    n->next = static_cast<uint32_t>(++m_size);
    return *n;
  }
  // Gives back the room past the last node.
  void shrink_to_fit();

 private:
  void grow();
  void take(NodeList& o) {
    m_data = o.m_data, m_size = o.m_size, m_cap = o.m_cap, m_mapped = o.m_mapped;
    o.m_data = nullptr;
    o.m_size = o.m_cap = o.m_mapped = 0;
  }
  void release();
  Node* m_data = nullptr;
  size_t m_size = 0;
  size_t m_cap = 0;
  size_t m_mapped = 0;  // bytes mapped, when the list is mapped rather than on the heap
};

struct SyntaxError {
  std::string message;
  uint32_t offset;            // the error's place, for " at line {} column {}"
  bool over_budget = false;   // refused by ParseLimits: the message has no place
};

class Doc {
 public:
  std::string_view text;
  NodeList nodes;  // nodes[0] is the root

  const Node& root() const { return nodes[0]; }
  // Children in order: the first follows its container; each next one follows
  // the previous child's subtree.
  const Node* first_child(const Node& container) const { return &container + 1; }
  const Node* next_sibling(const Node& child) const { return nodes.data() + child.next; }
  // An object's entries in text order, repeated keys included: f(key, value).
  template <class F>
  void each_entry(const Node& object, F&& f) const {
    const Node* k = first_child(object);
    for (uint32_t i = 0; i < object.count; ++i) {
      const Node* v = next_sibling(*k);
      f(*k, *v);
      k = next_sibling(*v);
    }
  }
  // An array's elements in order: f(element).
  template <class F>
  void each_element(const Node& array, F&& f) const {
    const Node* e = first_child(array);
    for (uint32_t i = 0; i < array.count; ++i, e = next_sibling(*e)) f(*e);
  }
  std::string_view str(const Node& n) const {
    return std::string_view((n.escaped ? std::string_view(arena) : text).data() + n.num.str, n.count);
  }
  // The offset one past the node's last byte, found again in the text.
  uint32_t end(const Node& n) const;

  std::string arena;  // strings that had escapes, decoded
};

// A memory budget for text from a peer: past `max_nodes` values (every scalar,
// key, array and object counts one) the read stops with a SyntaxError marked
// over_budget, whose text is too_large_text. Zero means no limit, as for the
// app's own files.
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
