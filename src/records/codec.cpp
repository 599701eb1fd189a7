/*
 * Reads parsed JSON values into record members and writes members back, with records handled by
 * plain functions over a table of fields instead of a template for each. The scalar readers check
 * the kind, then the range, and assign only on success; the record readers find the table entry by
 * key or by position and call its read function on the untyped record. Every failure travels up as
 * an Err holding a text and an offset, and the helpers at the top word those texts.
 */
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "records/codec.h"

namespace ombr::rec::detail {
namespace {

// A float as people read it: plain decimal, never an exponent, with ".0" when
// it is whole.
std::string display_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string sci;
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double,
  // which the rest of the function only rearranges. 1234.5 arrives as "1.2345e+03" and leaves
  // digits "12345" and exponent 3.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  size_t epos = s.find('e');
  std::string digits;
  for (char c : s.substr(0, epos))
    if (c != '.') digits.push_back(c);
  int x = 0;
  std::string_view ex = s.substr(epos + 1);
  // from_chars does not accept a leading plus sign.
  if (ex.front() == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), x);
  // e is the number of digits before the decimal point; zero or less means the number is below
  // one.
  int e = x + 1;
  int n = static_cast<int>(digits.size());
  // Negative zero keeps the sign already in out and reads "-0.0".
  if (d == 0) return out + "0.0";
  if (e <= 0) {
    // 0.00125 has digits "125" and e = -2, so two zeros follow the point.
    out += "0.";
    out.append(static_cast<size_t>(-e), '0');
    out += digits;
  } else if (n <= e) {
    // Digits run out before the point: 1e21 has one digit and e = 22, so 21 zeros are added.
    out += digits;
    out.append(static_cast<size_t>(e - n), '0');
    out += ".0";
  } else {
    // The point falls inside the digits: "12345" with e = 4 becomes "1234.5".
    out.append(digits, 0, static_cast<size_t>(e));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(e));
  }
  return out;
}

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string In::found() const {
  switch (kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return fmt::format("boolean `{}`", b() ? "true" : "false");
    case json::Kind::U64: return fmt::format("integer `{}`", u());
    case json::Kind::I64: return fmt::format("integer `{}`", i());
    case json::Kind::F64: return fmt::format("floating point `{}`", display_float(f()));
    case json::Kind::String: return "string " + debug_string(str());
    case json::Kind::Array: return "sequence";
    case json::Kind::Object: return "map";
  }
  return "value";
}

std::unexpected<Err> invalid_type(const In& in, std::string_view wanted) {
  return err(fmt::format("invalid type: {}, expected {}", in.found(), wanted), in.type_err_off());
}

// For a number of the right kind that does not fit the target. The offset is always the end of the
// value, which suits a scalar.
std::unexpected<Err> invalid_value_int(const In& in, std::string_view wanted) {
  return err(fmt::format("invalid value: {}, expected {}", in.found(), wanted), in.end());
}

std::string plural_elements(size_t n) {
  return n == 1 ? "1 element" : fmt::format("{} elements", n);
}

// The wording depends on the number of names: two give "`a` or `b`", three give "one of `a`, `b`,
// `c`".
std::string unknown_variant_text(std::string_view got, const std::string_view* names, size_t n) {
  std::string expected;
  if (n == 0) {
    expected = "there are no variants";
  } else if (n == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (n == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (size_t k = 0; k < n; ++k) {
      if (k) expected += ", ";
      expected += fmt::format("`{}`", names[k]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", got, expected);
}

Ok Codec<std::string>::read(const In& in, std::string& out, const Ctx&) {
  if (in.kind() != json::Kind::String) return invalid_type(in, "a string");
  out.assign(in.str());
  return {};
}

Ok Codec<bool>::read(const In& in, bool& out, const Ctx&) {
  if (in.kind() != json::Kind::Bool) return invalid_type(in, "a boolean");
  out = in.b();
  return {};
}

namespace {
// Integers of every width: in range, out of range (the value), or another kind.
template <class T>
Ok read_int(const In& in, T& out, std::string_view wanted) {
  if (in.kind() == json::Kind::U64) {
    uint64_t v = in.u();
    // Compared as uint64_t so that the check comes before any narrowing: 4294967296 read as u32 is
    // refused, not wrapped to 0.
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return invalid_value_int(in, wanted);
    out = static_cast<T>(v);
    return {};
  }
  if (in.kind() == json::Kind::I64) {
    int64_t v = in.i();
    if constexpr (std::is_unsigned_v<T>) {
      // An unsigned target refuses every value of this kind, so -1 read as u32 is an invalid
      // value, not an invalid type.
      return invalid_value_int(in, wanted);
    } else {
      // Only the lower bound is checked, which relies on this kind carrying negative numbers only.
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min())) return invalid_value_int(in, wanted);
      out = static_cast<T>(v);
      return {};
    }
  }
  return invalid_type(in, wanted);
}
}  // namespace

Ok Codec<uint32_t>::read(const In& in, uint32_t& out, const Ctx&) { return read_int(in, out, "u32"); }
Ok Codec<uint64_t>::read(const In& in, uint64_t& out, const Ctx&) { return read_int(in, out, "u64"); }
Ok Codec<int32_t>::read(const In& in, int32_t& out, const Ctx&) { return read_int(in, out, "i32"); }
Ok Codec<int64_t>::read(const In& in, int64_t& out, const Ctx&) { return read_int(in, out, "i64"); }

// Integers are accepted too; beyond 2^53 the conversion may round.
Ok Codec<double>::read(const In& in, double& out, const Ctx&) {
  switch (in.kind()) {
    case json::Kind::U64: out = static_cast<double>(in.u()); return {};
    case json::Kind::I64: out = static_cast<double>(in.i()); return {};
    case json::Kind::F64: out = in.f(); return {};
    default: return invalid_type(in, "f64");
  }
}

Ok Codec<Instant>::read(const In& in, Instant& out, const Ctx&) {
  if (in.kind() != json::Kind::String)
    return invalid_type(in, "an RFC 3339 formatted date and time string");
  auto r = parse_rfc3339(in.str());
  // The date parser's own message is passed on, placed after the string.
  if (!r) return err(r.error(), in.end());
  out = *r;
  return {};
}


// Writes entries only; the caller opens and closes the object, which lets a tagged record put its
// "type" entry first.
void write_fields(json::Writer& w, const void* record, const RecordInfo& info) {
  for (size_t k = 0; k < info.count; ++k) info.fields[k].write(w, record);
}

Ok read_object_fields(const In& in, void* record, const RecordInfo& info, const Ctx& ctx,
                      std::string_view skip_key) {
  // One bit per field in table order, which is why codec.h limits a record to 32 fields.
  uint32_t seen = 0;
  auto r = in.each_entry([&](std::string_view key, KeyEnd key_end, const In& v) -> Ok {
    if (!skip_key.empty() && key == skip_key) return {};
    // A key that matches no field falls out of this loop and is ignored, so input with extra
    // entries still reads.
    for (size_t k = 0; k < info.count; ++k) {
      const FieldInfo& f = info.fields[k];
      if (f.key != key) continue;
      // The second occurrence of a key fails even if its value is the same. key_end is called only
      // here, as finding the place costs work.
      if (seen & (1u << k)) return err("duplicate field `" + std::string(key) + "`", key_end());
      seen |= 1u << k;
      return f.read(v, record, ctx);
    }
    return {};
  });
  if (!r) return r;
  // Runs after all entries, in table order, so the first missing field in the declaration is
  // reported whatever the order of the input. A field given as null counts as seen; whether null
  // is allowed was up to its reader.
  for (size_t k = 0; k < info.count; ++k) {
    const FieldInfo& f = info.fields[k];
    if (!(seen & (1u << k)) && !(f.flags & (kOptional | kDefault)))
      return err("missing field `" + std::string(f.key) + "`", in.end());
  }
  return {};
}

Ok read_array_fields(const In& in, void* record, const RecordInfo& info, const Ctx& ctx,
                     size_t start, std::string_view variant_of, std::string_view variant) {
  const size_t n = info.array_fields;
  const std::vector<In> elems = in.elems();
  // The caller must ensure at least start elements, or this unsigned subtraction wraps. The tagged
  // reader refuses an empty array before it passes 1.
  const size_t given = elems.size() - start;
  // Between min_array and n elements are accepted: with a minimum of 2 and n = 3, two elements
  // leave the third field at its default.
  if (given < info.min_array) {
    std::string expected =
        variant_of.empty()
            ? "struct " + std::string(info.name) + " with " + plural_elements(n)
            : "struct variant " + std::string(variant_of) + "::" + std::string(variant) + " with " +
                  plural_elements(n);
    return err("invalid length " + std::to_string(given) + ", expected " + expected, in.end());
  }
  for (size_t k = 0; k < n && k < given; ++k)
    if (auto r = info.fields[k].read(elems[start + k], record, ctx); !r) return r;
  // Checked after the fields are read, so a bad element among the first n is reported before the
  // surplus.
  if (given > n) {
    if (!variant_of.empty())
      return err("invalid length " + std::to_string(given) + ", expected " + plural_elements(n) +
                     " in sequence",
                 in.end());
    // Points just past the start of the first surplus element, which exists because given is
    // greater than n.
    if (in.from_text()) return err("trailing characters", elems[start + n].begin() + 1);
    return err("invalid length " + std::to_string(in.size()) + ", expected fewer elements in array",
               0);
  }
  return {};
}

}  // namespace ombr::rec::detail
