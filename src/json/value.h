#pragma once
// A JSON value held as it was read: null, boolean, u64/i64/f64 numbers, string,
// array, or object. Object members are kept sorted by key in ascending byte order
// and are written back in that order.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/object.h"
#include "util/result.h"

namespace ombr::json {

class Value;
using Array = std::vector<Value>;
// Sorted by key; see json/object.h for when a reference into one stays valid.
using Object = BasicObject<Value>;

enum class Kind : uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : m_v(b) {}
  Value(uint64_t n) : m_v(n) {}
  Value(int64_t n) {
    if (n >= 0)
      m_v = static_cast<uint64_t>(n);
    else
      m_v = n;
  }
  Value(unsigned n) : m_v(static_cast<uint64_t>(n)) {}
  Value(int n) : Value(static_cast<int64_t>(n)) {}
  Value(unsigned long long n) : m_v(static_cast<uint64_t>(n)) {}
  Value(long long n) : Value(static_cast<int64_t>(n)) {}
  Value(double d) : m_v(d) {}
  Value(std::string s) : m_v(std::move(s)) {}
  Value(std::string_view s) : m_v(std::string(s)) {}
  Value(const char* s) : m_v(std::string(s)) {}
  Value(Array a) : m_v(std::move(a)) {}
  Value(Object o) : m_v(std::move(o)) {}

  static Value object() { return Value(Object{}); }
  static Value array() { return Value(Array{}); }

  Kind kind() const { return static_cast<Kind>(m_v.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { auto k = kind(); return k == Kind::U64 || k == Kind::I64 || k == Kind::F64; }
  bool is_u64() const { return kind() == Kind::U64; }
  bool is_i64() const { return kind() == Kind::I64; }
  bool is_f64() const { return kind() == Kind::F64; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors: the caller checks the kind first.
  bool as_bool() const { return std::get<bool>(m_v); }
  uint64_t as_u64() const { return std::get<uint64_t>(m_v); }
  int64_t as_i64() const { return std::get<int64_t>(m_v); }
  double as_f64() const { return std::get<double>(m_v); }
  // Any number as a double.
  double to_f64() const;
  const std::string& as_string() const { return std::get<std::string>(m_v); }
  std::string& as_string() { return std::get<std::string>(m_v); }
  const Array& as_array() const { return std::get<Array>(m_v); }
  Array& as_array() { return std::get<Array>(m_v); }
  const Object& as_object() const { return std::get<Object>(m_v); }
  Object& as_object() { return std::get<Object>(m_v); }

  // Member of an object, or nullptr when this is not an object or lacks the key.
  const Value* find(std::string_view key) const;
  // String member of an object, or nullptr.
  const std::string* find_string(std::string_view key) const;
  // Object member, inserted as null when missing; turns a null value into an object.
  Value& operator[](std::string_view key);
  // Appends to an array; turns a null value into an array.
  void push_back(Value v);

  bool operator==(const Value& other) const = default;

 private:
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> m_v;
};

struct ParseLimits;

// Why a peer's text was not read: the reader's text, and whether it was refused
// by its budget rather than by its syntax.
struct ParseError {
  std::string message;
  bool over_budget = false;
};

// Reads one JSON document. Errors carry " at line {} column {}". A peer's text is
// read within `limits` (see json/doc.h); past them the error is over_budget, with
// the text "the reply is too large to read: more than N values" and no position.
Result<Value> parse(std::string_view text);
std::expected<Value, ParseError> parse(std::string_view text, const ParseLimits& limits);

// The compact form: no whitespace.
std::string write_compact(const Value& v);
// The pretty form: two blanks per level, one entry per line.
std::string write_pretty(const Value& v);

}  // namespace ombr::json
