#include "json/doc.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>

#include <fmt/format.h>

#include "util/fs.h"

namespace ombr::json {
namespace {

constexpr int kMaxDepth = 128;

// The end of the run of plain string bytes at i: the first quote, backslash,
// control character or byte of a multi-byte character, or size. Sixteen bytes
// at a time with SSE2 (as signed bytes, control characters and the bytes of
// multi-byte characters are exactly those below 0x20); else eight at a time: a
// byte is flagged in `special` when it is one of those; a flag can be wrong only
// above a true one, so the lowest flag is exact.
inline size_t plain_run_end(const char* data, size_t i, size_t size) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (i + 16 <= size) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                   _mm_cmplt_epi8(x, space));
    if (int mask = _mm_movemask_epi8(special)) return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto zero_byte = [](uint64_t x) { return (x - ones) & ~x & highs; };
  while (i + 8 <= size) {
    uint64_t x;
    std::memcpy(&x, data + i, 8);
    uint64_t special = zero_byte(x ^ (ones * '"')) | zero_byte(x ^ (ones * '\\')) |
                       ((x - ones * 0x20) & ~x & highs) | (x & highs);
    if (special) {
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<size_t>(std::countr_zero(special) / 8);
      else
        break;
    }
    i += 8;
  }
  while (i < size) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  return i;
}

struct Fail {
  const char* message;
  uint32_t offset;
};

class Parser {
 public:
  Parser(std::string_view text, Doc& doc, ParseLimits limits)
      : m_s(text), m_doc(doc), m_max_nodes(limits.max_nodes ? limits.max_nodes : UINT64_MAX) {}

  std::expected<void, SyntaxError> run() {
    if (m_s.size() >= UINT32_MAX) return std::unexpected(SyntaxError{"number out of range", 0});
    skip_ws();
    if (!value()) {
      if (m_over_budget) return std::unexpected(SyntaxError{too_large_text(m_max_nodes), 0, true});
      return std::unexpected(SyntaxError{m_fail.message, m_fail.offset});
    }
    skip_ws();
    if (m_i < m_s.size()) return std::unexpected(SyntaxError{"trailing characters", peek_off()});
    return {};
  }

 private:
  // Error places: a byte that is wrong is reported at its own column; the end of
  // the text after the last byte.
  uint32_t peek_off() const { return static_cast<uint32_t>(std::min(m_i + 1, m_s.size())); }
  uint32_t here() const { return static_cast<uint32_t>(m_i); }
  bool fail_peek(const char* msg) {
    m_fail = {msg, peek_off()};
    return false;
  }
  bool fail_here(const char* msg) {
    m_fail = {msg, here()};
    return false;
  }
  bool eof() const { return m_i >= m_s.size(); }

  void skip_ws() {
    while (m_i < m_s.size()) {
      char c = m_s[m_i];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
        ++m_i;
      else
        break;
    }
  }

  bool value() {
    if (eof()) return fail_here("EOF while parsing a value");
    if (m_doc.nodes.size() >= m_max_nodes) return over_budget();
    char c = m_s[m_i];
    switch (c) {
      case '"': return string_node();
      case '[': return array();
      case '{': return object();
      case 't': return ident("true", Kind::Bool, true);
      case 'f': return ident("false", Kind::Bool, false);
      case 'n': return ident("null", Kind::Null, false);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return fail_peek("expected value");
    }
  }

  // Each node is written in place in the list (a node built aside and copied in
  // costs a stall on every value).
  bool ident(const char* word, Kind kind, bool b) {
    Node& n = m_doc.nodes.add();
    n.kind = kind;
    n.begin = here();
    ++m_i;
    for (const char* p = word + 1; *p; ++p) {
      if (eof()) return fail_here("EOF while parsing a value");
      if (m_s[m_i++] != *p) return fail_here("expected ident");
    }
    n.num.b = b;
    return true;
  }

  bool number() {
    Node& n = m_doc.nodes.add();
    n.begin = here();
    size_t start = m_i;
    bool neg = false;
    if (m_s[m_i] == '-') {
      neg = true;
      ++m_i;
      if (eof()) return fail_here("EOF while parsing a value");
    }
    char c = m_s[m_i];
    uint64_t acc = 0;
    bool overflow = false;
    size_t int_digits = 0;
    if (c == '0') {
      ++m_i;
      if (!eof() && m_s[m_i] >= '0' && m_s[m_i] <= '9') return fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
      while (!eof() && m_s[m_i] >= '0' && m_s[m_i] <= '9') {
        unsigned d = static_cast<unsigned>(m_s[m_i] - '0');
        if (acc > (UINT64_MAX - d) / 10) overflow = true;
        if (!overflow) acc = acc * 10 + d;
        ++int_digits;
        ++m_i;
      }
    } else {
      ++m_i;
      return fail_here("invalid number");
    }
    bool is_float = overflow;
    int64_t exp_value = 0;
    if (!eof() && m_s[m_i] == '.') {
      is_float = true;
      ++m_i;
      if (eof()) return fail_here("EOF while parsing a value");
      if (!(m_s[m_i] >= '0' && m_s[m_i] <= '9')) return fail_peek("invalid number");
      while (!eof() && m_s[m_i] >= '0' && m_s[m_i] <= '9') ++m_i;
    }
    if (!eof() && (m_s[m_i] == 'e' || m_s[m_i] == 'E')) {
      is_float = true;
      ++m_i;
      bool eneg = false;
      if (!eof() && (m_s[m_i] == '+' || m_s[m_i] == '-')) {
        eneg = m_s[m_i] == '-';
        ++m_i;
      }
      if (eof()) return fail_here("EOF while parsing a value");
      if (!(m_s[m_i] >= '0' && m_s[m_i] <= '9')) return fail_peek("invalid number");
      while (!eof() && m_s[m_i] >= '0' && m_s[m_i] <= '9') {
        if (exp_value < 100000) exp_value = exp_value * 10 + (m_s[m_i] - '0');
        ++m_i;
      }
      if (eneg) exp_value = -exp_value;
    }
    if (!is_float) {
      if (!neg) {
        n.kind = Kind::U64;
        n.num.u = acc;
      } else if (acc == 0) {
        n.kind = Kind::U64;
        n.num.u = 0;
      } else if (acc <= static_cast<uint64_t>(INT64_MAX) + 1) {
        n.kind = Kind::I64;
        n.num.i = static_cast<int64_t>(0 - acc);
      } else {
        is_float = true;
      }
    }
    if (is_float) {
      double d = 0;
      auto r = std::from_chars(m_s.data() + start + (neg ? 1 : 0), m_s.data() + m_i, d);
      if (r.ec == std::errc::result_out_of_range) {
        // Too small rounds to zero; too large is an error.
        if (static_cast<int64_t>(int_digits) + exp_value > 0) {
          m_fail = {"number out of range", here()};
          return false;
        }
        d = 0;
      }
      n.kind = Kind::F64;
      n.num.f = neg ? -d : d;
    }
    return true;
  }

  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(unsigned& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail_here("EOF while parsing a string");
      int h = hexval(m_s[m_i]);
      ++m_i;
      if (h < 0) return fail_here("invalid escape");
      out = out * 16 + static_cast<unsigned>(h);
    }
    return true;
  }

  static void put_utf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of the UTF-8 sequence at m_i, or 0 when it is malformed.
  size_t utf8_len() const {
    return utf8_sequence_length(reinterpret_cast<const unsigned char*>(m_s.data() + m_i),
                                m_s.size() - m_i);
  }

  bool string_node() {
    Node& n = m_doc.nodes.add();
    n.kind = Kind::String;
    n.begin = here();
    return string(n);
  }

  // Reads a string literal at m_i (on the quote) into the node. Plain runs are
  // scanned in a tight loop; a string with escapes is decoded into the arena.
  bool string(Node& out) {
    ++m_i;
    const size_t start = m_i;
    size_t run = m_i;  // start of the bytes not yet copied to the arena
    bool escaped = false;
    size_t arena_start = 0;
    const char* data = m_s.data();
    const size_t size = m_s.size();
    for (;;) {
      m_i = plain_run_end(data, m_i, size);
      if (m_i >= size) return fail_here("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(data[m_i]);
      if (c == '"') {
        if (escaped) {
          m_doc.arena.append(data + run, m_i - run);
          out.escaped = true;
          out.num.str = arena_start;
          out.count = static_cast<uint32_t>(m_doc.arena.size() - arena_start);
        } else {
          out.num.str = start;
          out.count = static_cast<uint32_t>(m_i - start);
        }
        ++m_i;
        return true;
      }
      if (c >= 0x80) {
        size_t len = utf8_len();
        if (!len) {
          ++m_i;
          return fail_here("invalid unicode code point");
        }
        m_i += len;
        continue;
      }
      if (c < 0x20) {
        ++m_i;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      // A backslash.
      std::string& buf = m_doc.arena;
      if (!escaped) {
        escaped = true;
        arena_start = buf.size();
      }
      buf.append(data + run, m_i - run);
      ++m_i;
      if (m_i >= size) return fail_here("EOF while parsing a string");
      char e = data[m_i++];
      switch (e) {
        case '"': buf.push_back('"'); break;
        case '\\': buf.push_back('\\'); break;
        case '/': buf.push_back('/'); break;
        case 'b': buf.push_back('\b'); break;
        case 'f': buf.push_back('\f'); break;
        case 'n': buf.push_back('\n'); break;
        case 'r': buf.push_back('\r'); break;
        case 't': buf.push_back('\t'); break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (eof()) return fail_here("EOF while parsing a string");
            if (m_s[m_i] != '\\') {
              ++m_i;
              return fail_here("unexpected end of hex escape");
            }
            ++m_i;
            if (eof()) return fail_here("EOF while parsing a string");
            if (m_s[m_i] != 'u') {
              ++m_i;
              return fail_here("unexpected end of hex escape");
            }
            ++m_i;
            unsigned lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(buf, cp);
          break;
        }
        default: return fail_here("invalid escape");
      }
      run = m_i;
    }
  }

  // Opens a container node; its count and next are filled in when it closes.
  size_t open(Kind kind) {
    Node& n = m_doc.nodes.add();
    n.kind = kind;
    n.begin = here();
    return m_doc.nodes.size() - 1;
  }
  void close(size_t idx, uint32_t count) {
    Node& n = m_doc.nodes[idx];
    n.count = count;
    n.next = static_cast<uint32_t>(m_doc.nodes.size());
  }

  bool array() {
    if (++m_depth >= kMaxDepth) return fail_peek("recursion limit exceeded");
    size_t idx = open(Kind::Array);
    uint32_t count = 0;
    ++m_i;
    skip_ws();
    if (eof()) return fail_here("EOF while parsing a list");
    if (m_s[m_i] != ']') {
      for (;;) {
        if (!value()) return false;
        ++count;
        skip_ws();
        if (eof()) return fail_here("EOF while parsing a list");
        char c = m_s[m_i];
        if (c == ',') {
          ++m_i;
          skip_ws();
          if (!eof() && m_s[m_i] == ']') return fail_peek("trailing comma");
          continue;
        }
        if (c == ']') break;
        return fail_peek("expected `,` or `]`");
      }
    }
    ++m_i;
    --m_depth;
    close(idx, count);
    return true;
  }

  bool over_budget() {
    m_over_budget = true;
    return false;
  }

  bool key() {
    if (eof()) return fail_here("EOF while parsing an object");
    if (m_doc.nodes.size() >= m_max_nodes) return over_budget();
    char c = m_s[m_i];
    if (c != '"') {
      // A value of another kind where a key belongs, or something that is no
      // value at all.
      bool valueish = c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n' ||
                      c == '[' || c == '{';
      return fail_peek(valueish ? "key must be a string" : "expected `\"`");
    }
    return string_node();
  }

  bool object() {
    if (++m_depth >= kMaxDepth) return fail_peek("recursion limit exceeded");
    size_t idx = open(Kind::Object);
    uint32_t count = 0;
    ++m_i;
    skip_ws();
    if (eof()) return fail_here("EOF while parsing an object");
    if (m_s[m_i] != '}') {
      for (;;) {
        if (!key()) return false;
        skip_ws();
        if (eof()) return fail_here("EOF while parsing an object");
        if (m_s[m_i] != ':') return fail_peek("expected `:`");
        ++m_i;
        skip_ws();
        if (!value()) return false;
        ++count;
        skip_ws();
        if (eof()) return fail_here("EOF while parsing an object");
        char c = m_s[m_i];
        if (c == ',') {
          ++m_i;
          skip_ws();
          if (!eof() && m_s[m_i] == '}') return fail_peek("trailing comma");
          continue;
        }
        if (c == '}') break;
        return fail_peek("expected `,` or `}`");
      }
    }
    ++m_i;
    --m_depth;
    close(idx, count);
    return true;
  }

  std::string_view m_s;
  Doc& m_doc;
  size_t m_i = 0;
  int m_depth = 0;
  Fail m_fail{"", 0};
  uint64_t m_max_nodes;
  bool m_over_budget = false;
};

}  // namespace

std::string too_large_text(uint64_t max_nodes) {
  return fmt::format("the reply is too large to read: more than {} values", max_nodes);
}

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this many bytes of nodes the list stays on the heap, where freed blocks
// are reused by the next read.
constexpr size_t kMapFrom = size_t{8} << 20;

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Maps `bytes` (a multiple of the huge page) aligned to a huge page, so the
// system can back it with huge pages; null when it cannot be mapped.
void* map_aligned(size_t bytes) {
  void* p = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) ::munmap(p, aligned - start);
  ::munmap(reinterpret_cast<void*>(aligned + bytes), start + kHugePage - aligned);
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void NodeList::release() {
  if (m_mapped)
    ::munmap(m_data, m_mapped);
  else
    std::free(m_data);
}

void NodeList::reserve(size_t guess, size_t most) {
  if (!m_data && most * sizeof(Node) >= kMapFrom) {
    size_t bytes = round_up(most * sizeof(Node), kHugePage);
    if (void* p = map_aligned(bytes)) {
      m_data = static_cast<Node*>(p);
      m_cap = bytes / sizeof(Node);
      m_mapped = bytes;
      return;
    }
  }
  if (guess <= m_cap) return;
  if (m_mapped) {
    // More nodes than the bound allowed for: move to the heap.
    auto* p = static_cast<Node*>(std::malloc(guess * sizeof(Node)));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, m_data, m_size * sizeof(Node));
    ::munmap(m_data, m_mapped);
    m_data = p;
    m_mapped = 0;
  } else {
    auto* p = static_cast<Node*>(std::realloc(m_data, guess * sizeof(Node)));
    if (!p) throw std::bad_alloc();
    m_data = p;
  }
  m_cap = guess;
}

void NodeList::grow() { reserve(m_cap ? m_cap * 2 : 16, 0); }

void NodeList::shrink_to_fit() {
  if (m_size == m_cap || m_size == 0) return;
  if (m_mapped) {
    // Whole huge pages only: unmapping part of one splits it, and the pages
    // kept are then mapped afresh, one by one, as the document is walked
    // (milliseconds for a walk over a large document's members). The last
    // huge page is resident whole either way.
    size_t keep = round_up(m_size * sizeof(Node), kHugePage);
    if (keep < m_mapped) {
      ::munmap(reinterpret_cast<char*>(m_data) + keep, m_mapped - keep);
      m_mapped = keep;
      m_cap = keep / sizeof(Node);
    }
    return;
  }
  // Shrinking a heap block keeps it in place.
  if (auto* p = static_cast<Node*>(std::realloc(m_data, m_size * sizeof(Node)))) {
    m_data = p;
    m_cap = m_size;
  }
}

std::expected<Doc, SyntaxError> parse_doc(std::string_view text, ParseLimits limits) {
  Doc doc;
  doc.text = text;
  // Every value but a lone number takes two bytes or more (a number in a
  // container is followed by a comma or the closing bracket), so a text that
  // reads holds at most one node per two bytes, plus one; pretty records hold
  // about one per 30 bytes. A small text starts from a guess and grows.
  uint64_t most = text.size() / 2 + 2;
  if (limits.max_nodes) most = std::min<uint64_t>(most, limits.max_nodes + 1);
  doc.nodes.reserve(std::min<uint64_t>(most, text.size() / 16 + 16), most);
  Parser p(text, doc, limits);
  if (auto r = p.run(); !r) return std::unexpected(r.error());
  doc.nodes.shrink_to_fit();
  return doc;
}

namespace {

size_t skip_ws_at(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r')) ++i;
  return i;
}

size_t skip_digits(std::string_view s, size_t i) {
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i;
}

}  // namespace

uint32_t Doc::end(const Node& n) const {
  size_t i = n.begin;
  switch (n.kind) {
    case Kind::Null: return n.begin + 4;
    case Kind::Bool: return n.begin + (n.num.b ? 4 : 5);
    case Kind::U64:
    case Kind::I64:
    case Kind::F64:
      if (text[i] == '-') ++i;
      i = skip_digits(text, i);
      if (i < text.size() && text[i] == '.') i = skip_digits(text, i + 1);
      if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        i = skip_digits(text, i);
      }
      return static_cast<uint32_t>(i);
    case Kind::String:
      if (!n.escaped) return static_cast<uint32_t>(n.num.str + n.count + 1);
      for (++i; text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      return static_cast<uint32_t>(i + 1);
    case Kind::Array:
    case Kind::Object: {
      if (n.count == 0) return static_cast<uint32_t>(skip_ws_at(text, i + 1) + 1);
      const Node* last = first_child(n);
      uint64_t children = n.kind == Kind::Array ? n.count : uint64_t{n.count} * 2;
      for (uint64_t k = 1; k < children; ++k) last = next_sibling(*last);
      return static_cast<uint32_t>(skip_ws_at(text, end(*last)) + 1);
    }
  }
  return n.begin;
}

std::string position_suffix(std::string_view text, uint32_t offset) {
  if (offset > text.size()) offset = static_cast<uint32_t>(text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, offset - line_start);
}

Value to_value(const Doc& doc, const Node& n) {
  switch (n.kind) {
    case Kind::Null: return Value();
    case Kind::Bool: return Value(n.num.b);
    case Kind::U64: return Value(n.num.u);
    case Kind::I64: return Value(n.num.i);
    case Kind::F64: return Value(n.num.f);
    case Kind::String: return Value(std::string(doc.str(n)));
    case Kind::Array: {
      Array a;
      a.reserve(n.count);
      doc.each_element(n, [&](const Node& e) { a.push_back(to_value(doc, e)); });
      return Value(std::move(a));
    }
    case Kind::Object: {
      // Appended in text order and sorted once; a repeated key keeps its last value.
      std::vector<Object::value_type> members;
      members.reserve(n.count);
      doc.each_entry(n, [&](const Node& k, const Node& v) {
        members.emplace_back(std::string(doc.str(k)), to_value(doc, v));
      });
      return Value(Object::from_members(std::move(members)));
    }
  }
  return Value();
}

}  // namespace ombr::json
