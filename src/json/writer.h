#pragma once
// Streaming JSON writer in the compact or the pretty form. The pretty form puts
// each entry on its own line, indented two blanks per level; empty containers
// are written {} and [].
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombr {
class Sealer;
}

namespace ombr::json {

class Value;
enum class Form : uint8_t { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Form form = Form::Compact, const Sealer* sealer = nullptr)
      : m_pretty(form == Form::Pretty), m_sealer(sealer) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void null();
  void boolean(bool b);
  void u64(uint64_t n);
  void i64(int64_t n);
  void f64(double d);
  void string(std::string_view s);
  void value(const Value& v);
  // Already-formed JSON text, placed as one value.
  void raw(std::string_view json_text);

  bool pretty() const { return m_pretty; }
  // The secret sealer used by the pretty form of stored records (may be null).
  const Sealer* sealer() const { return m_sealer; }
  // Set when a secret could not be sealed (no sealer) and was written as "".
  void note_unsealed_secret() { m_unsealed_secret = true; }
  bool unsealed_secret() const { return m_unsealed_secret; }
  std::string& out() { return m_out; }
  std::string take() { return std::move(m_out); }

 private:
  void before_value();
  void newline_indent();

  std::string m_out;
  bool m_pretty;
  const Sealer* m_sealer;
  // Per open container: how many entries so far.
  std::vector<uint32_t> m_counts;
  bool m_after_key = false;
  bool m_unsealed_secret = false;
};

// The beginning of a long text and its whole length in bytes.
struct TextHead {
  std::string head;   // the whole text when it is no longer than asked, else its first bytes
  uint64_t size = 0;  // the whole text's length

  // Adds a piece of the text: counted whole, kept while the head is shorter than `keep`.
  void append(std::string_view piece, size_t keep) {
    size += piece.size();
    if (head.size() < keep) head.append(piece.substr(0, keep - head.size()));
  }
};

// The pretty form of v (as write_pretty gives it), keeping only its first
// `keep` bytes: a text that will be cut is measured without ever being held
// whole, so the memory it takes stays near `keep` (and the largest single
// string or number of v).
TextHead write_pretty_head(const Value& v, size_t keep);

// Appends s as a JSON string literal (with quotes).
void append_string(std::string& out, std::string_view s);
// Appends the shortest text that reads back as d; non-finite as null.
void append_f64(std::string& out, double d);

}  // namespace ombr::json
