/*
 * Looks up and edits members of a JSON value in place and converts between values and text.
 * Reading first parses the text into a document and then builds the value tree from its root;
 * writing runs the tree through a Writer and takes its text.
 */
#include "json/value.h"

#include "json/doc.h"
#include "json/writer.h"

namespace ombr::json {

// Integers beyond 2^53 in magnitude may be rounded; a value that is not a number gives 0.
double Value::to_f64() const {
  switch (kind()) {
    case Kind::U64: return static_cast<double>(as_u64());
    case Kind::I64: return static_cast<double>(as_i64());
    case Kind::F64: return as_f64();
    default: return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

const std::string* Value::find_string(std::string_view key) const {
  const Value* v = find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// A kind other than null or object makes as_object() throw std::bad_variant_access.
Value& Value::operator[](std::string_view key) {
  if (is_null()) m_v = Object{};
  return as_object()[key];
}

void Value::push_back(Value v) {
  if (is_null()) m_v = Array{};
  as_array().push_back(std::move(v));
}

// Keeps only the message of a failure: the over_budget flag is dropped here.
Result<Value> parse(std::string_view text) {
  auto v = parse(text, ParseLimits{});
  if (!v) return fail(std::move(v.error().message));
  return std::move(*v);
}

std::expected<Value, ParseError> parse(std::string_view text, const ParseLimits& limits) {
  auto doc = parse_doc(text, limits);
  if (!doc) {
    SyntaxError& e = doc.error();
    if (e.over_budget) return std::unexpected(ParseError{std::move(e.message), true});
    return std::unexpected(ParseError{e.message + position_suffix(text, e.offset), false});
  }
  return to_value(*doc, doc->root());
}

std::string write_compact(const Value& v) {
  Writer w(Form::Compact);
  w.value(v);
  return w.take();
}

std::string write_pretty(const Value& v) {
  Writer w(Form::Pretty);
  w.value(v);
  return w.take();
}

}  // namespace ombr::json
