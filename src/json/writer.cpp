/*
 * Produces JSON text piece by piece into one string. The value methods first call before_value(),
 * which uses the per-container counts and the after-key flag to decide on a comma and a new line,
 * so begin and end calls must nest and, inside an object, a value must follow its key(). value()
 * drives these methods recursively over a tree; the head walk does the same while draining the
 * text, to measure a long output without holding it whole.
 */
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/value.h"

namespace ombr::json {

// Copies runs of plain bytes in one append and breaks them only at a quote, a backslash or a byte
// below 0x20, so multi-byte UTF-8 passes through unchanged.
void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes that need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void append_f64(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    // Both zeros compare equal to 0, so the sign bit is what tells -0.0 apart.
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Shortest round-trip digits in scientific form, e.g. "1.234e+33".
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool neg = false;
  if (sci.front() == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  size_t epos = sci.find('e');
  std::string digits;
  digits.reserve(20);
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  int x = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over first.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), x);
  int e = x + 1;  // value lies in [10^(e-1), 10^e)
  int n = static_cast<int>(digits.size());
  if (neg) out.push_back('-');
  // The decimal point belongs after e digits. 1500 has digits 15 and e = 4, so two zeros are
  // added: 1500.0. 12.5 has digits 125 and e = 2, so it is split after 12. 0.00125 has digits 125
  // and e = -2, so two zeros follow the point. 1e16 has e = 17, past the limit, and is written
  // 1e16.
  if (n <= e && e <= 16) {
    out += digits;
    out.append(static_cast<size_t>(e - n), '0');
    out += ".0";
  } else if (e > 0 && e <= 16) {
    out.append(digits, 0, static_cast<size_t>(e));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(e));
  } else if (e > -5 && e <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-e), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    char eb[16];
    auto r = std::to_chars(eb, eb + sizeof eb, e - 1);
    out.append(eb, r.ptr);
  }
}

void Writer::newline_indent() {
  m_out.push_back('\n');
  m_out.append(m_counts.size() * 2, ' ');
}

// A value after its key was already counted and separated by key(); a value outside any container
// needs neither comma nor new line.
void Writer::before_value() {
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_counts.empty()) return;
  if (m_counts.back()++ > 0) m_out.push_back(',');
  if (m_pretty) newline_indent();
}

void Writer::key(std::string_view k) {
  if (m_counts.back()++ > 0) m_out.push_back(',');
  if (m_pretty) newline_indent();
  append_string(m_out, k);
  m_out.push_back(':');
  if (m_pretty) m_out.push_back(' ');
  m_after_key = true;
}

void Writer::begin_object() {
  before_value();
  m_out.push_back('{');
  m_counts.push_back(0);
}

void Writer::end_object() {
  uint32_t n = m_counts.back();
  // Popped before indenting, so the closing brace lines up with the line that opened the object.
  m_counts.pop_back();
  if (n > 0 && m_pretty) newline_indent();
  m_out.push_back('}');
}

void Writer::begin_array() {
  before_value();
  m_out.push_back('[');
  m_counts.push_back(0);
}

void Writer::end_array() {
  uint32_t n = m_counts.back();
  m_counts.pop_back();
  if (n > 0 && m_pretty) newline_indent();
  m_out.push_back(']');
}

void Writer::null() {
  before_value();
  m_out += "null";
}

void Writer::boolean(bool b) {
  before_value();
  m_out += b ? "true" : "false";
}

void Writer::u64(uint64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  m_out.append(buf, r.ptr);
}

void Writer::i64(int64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  m_out.append(buf, r.ptr);
}

void Writer::f64(double d) {
  before_value();
  append_f64(m_out, d);
}

void Writer::string(std::string_view s) {
  before_value();
  append_string(m_out, s);
}

void Writer::raw(std::string_view json_text) {
  before_value();
  m_out += json_text;
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: null(); break;
    case Kind::Bool: boolean(v.as_bool()); break;
    case Kind::U64: u64(v.as_u64()); break;
    case Kind::I64: i64(v.as_i64()); break;
    case Kind::F64: f64(v.as_f64()); break;
    case Kind::String: string(v.as_string()); break;
    case Kind::Array:
      begin_array();
      for (const auto& e : v.as_array()) value(e);
      end_array();
      break;
    case Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

namespace {

// Walks a value as Writer::value does, moving what was written out of the
// writer after every entry: into the head until it is full, then only counted.
class HeadWalk {
 public:
  explicit HeadWalk(size_t keep) : m_keep(keep) {}

  void walk(const Value& v) {
    switch (v.kind()) {
      case Kind::Array:
        m_w.begin_array();
        for (const auto& e : v.as_array()) walk(e);
        m_w.end_array();
        break;
      case Kind::Object:
        m_w.begin_object();
        for (const auto& [k, e] : v.as_object()) {
          m_w.key(k);
          walk(e);
        }
        m_w.end_object();
        break;
      default:
        m_w.value(v);
    }
    spill();
  }

  TextHead finish() {
    spill();
    return std::move(m_text);
  }

 private:
  // Emptying the text leaves the writer's container counts alone, so later commas and indentation
  // come out as if nothing had been removed. With a keep of 10, pieces of 6 and 7 bytes give a
  // head of 10 bytes and a size of 13.
  void spill() {
    std::string& out = m_w.out();
    m_text.append(out, m_keep);
    out.clear();
  }

  size_t m_keep;
  Writer m_w{Form::Pretty};
  TextHead m_text;
};

}  // namespace

// The limit counts bytes, so the head may end inside a multi-byte character.
TextHead write_pretty_head(const Value& v, size_t keep) {
  HeadWalk walk(keep);
  walk.walk(v);
  return walk.finish();
}

}  // namespace ombr::json
