#pragma once
// The machinery behind records/forms.h: each record declares its fields once
// (key, member, read and write rules) and the readers and writers follow from
// the declaration. Internal to src/records.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/datetime.h"
#include "json/doc.h"
#include "json/shared.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/sealer.h"

namespace ombr::rec::detail {

// A reader's failure: its text, and for the reader from text the offset it
// points at (the position is added once, at the top).
struct Err {
  std::string text;
  uint32_t off = 0;
};
using Ok = std::expected<void, Err>;
inline std::unexpected<Err> err(std::string text, uint32_t off) {
  return std::unexpected<Err>(Err{std::move(text), off});
}

struct Ctx {
  const Sealer* sealer = nullptr;
};

// Where an object entry's key ends in the text (0 for a held value), for error
// places: found only when an error needs it.
class KeyEnd {
 public:
  KeyEnd() = default;
  KeyEnd(const json::Doc& doc, const json::Node& key) : m_doc(&doc), m_key(&key) {}
  uint32_t operator()() const { return m_doc ? m_doc->end(*m_key) : 0; }

 private:
  const json::Doc* m_doc = nullptr;
  const json::Node* m_key = nullptr;
};

// One input value: a node of a document read from text, or a held JSON value.
class In {
 public:
  In(const json::Doc& doc, const json::Node& n) : m_doc(&doc), m_node(&n) {}
  explicit In(const json::Value& v) : m_val(&v) {}

  bool from_text() const { return m_doc != nullptr; }
  json::Kind kind() const { return m_doc ? m_node->kind : m_val->kind(); }
  bool is_null() const { return kind() == json::Kind::Null; }
  bool b() const { return m_doc ? m_node->num.b : m_val->as_bool(); }
  uint64_t u() const { return m_doc ? m_node->num.u : m_val->as_u64(); }
  int64_t i() const { return m_doc ? m_node->num.i : m_val->as_i64(); }
  double f() const { return m_doc ? m_node->num.f : m_val->as_f64(); }
  std::string_view str() const {
    return m_doc ? m_doc->str(*m_node) : std::string_view(m_val->as_string());
  }
  // Arrays and objects: the number of elements or entries.
  size_t size() const {
    return m_doc ? m_node->count : (is_array() ? m_val->as_array().size() : m_val->as_object().size());
  }
  // Arrays: fn(element) -> Ok, in order.
  template <class F>
  Ok each_elem(F&& fn) const {
    if (m_doc) {
      const json::Node* c = m_doc->first_child(*m_node);
      for (uint32_t k = 0; k < m_node->count; ++k, c = m_doc->next_sibling(*c))
        if (auto r = fn(In(*m_doc, *c)); !r) return r;
    } else {
      for (const auto& v : m_val->as_array())
        if (auto r = fn(In(v)); !r) return r;
    }
    return {};
  }
  // Arrays: every element, for the array form of a record.
  std::vector<In> elems() const {
    std::vector<In> out;
    out.reserve(size());
    (void)each_elem([&](const In& e) -> Ok {
      out.push_back(e);
      return {};
    });
    return out;
  }
  // Objects: fn(key, KeyEnd, value) -> Ok, in text order or key order.
  template <class F>
  Ok each_entry(F&& fn) const {
    if (m_doc) {
      const json::Node* c = m_doc->first_child(*m_node);
      for (uint32_t k = 0; k < m_node->count; ++k) {
        const json::Node* v = m_doc->next_sibling(*c);
        if (auto r = fn(m_doc->str(*c), KeyEnd(*m_doc, *c), In(*m_doc, *v)); !r) return r;
        c = m_doc->next_sibling(*v);
      }
    } else {
      for (const auto& [key, v] : m_val->as_object())
        if (auto r = fn(std::string_view(key), KeyEnd(), In(v)); !r) return r;
    }
    return {};
  }
  // Error places (text only): after a scalar, at the opening bracket of a container.
  uint32_t begin() const { return m_doc ? m_node->begin : 0; }
  uint32_t end() const { return m_doc ? m_doc->end(*m_node) : 0; }
  uint32_t type_err_off() const {
    if (!m_doc) return 0;
    auto k = m_node->kind;
    return (k == json::Kind::Array || k == json::Kind::Object) ? m_node->begin : m_doc->end(*m_node);
  }
  json::Value to_value() const { return m_doc ? json::to_value(*m_doc, *m_node) : *m_val; }

  // What was found, for "invalid type: {}, expected {}".
  std::string found() const;

 private:
  bool is_array() const { return m_val->is_array(); }
  const json::Doc* m_doc = nullptr;
  const json::Node* m_node = nullptr;
  const json::Value* m_val = nullptr;
};

std::unexpected<Err> invalid_type(const In& in, std::string_view wanted);
std::unexpected<Err> invalid_value_int(const In& in, std::string_view wanted);
std::string unknown_variant_text(std::string_view got, const std::string_view* names, size_t n);
std::string plural_elements(size_t n);  // "1 element" / "N elements"

// ---- Codecs of the value kinds --------------------------------------------------
template <class T, class = void>
struct Codec;

template <>
struct Codec<std::string> {
  static void write(json::Writer& w, const std::string& v) { w.string(v); }
  static Ok read(const In& in, std::string& out, const Ctx&);
};
template <>
struct Codec<bool> {
  static void write(json::Writer& w, bool v) { w.boolean(v); }
  static Ok read(const In& in, bool& out, const Ctx&);
};
template <>
struct Codec<uint32_t> {
  static void write(json::Writer& w, uint32_t v) { w.u64(v); }
  static Ok read(const In& in, uint32_t& out, const Ctx&);
};
template <>
struct Codec<uint64_t> {
  static void write(json::Writer& w, uint64_t v) { w.u64(v); }
  static Ok read(const In& in, uint64_t& out, const Ctx&);
};
template <>
struct Codec<int32_t> {
  static void write(json::Writer& w, int32_t v) { w.i64(v); }
  static Ok read(const In& in, int32_t& out, const Ctx&);
};
template <>
struct Codec<int64_t> {
  static void write(json::Writer& w, int64_t v) { w.i64(v); }
  static Ok read(const In& in, int64_t& out, const Ctx&);
};
template <>
struct Codec<double> {
  static void write(json::Writer& w, double v) { w.f64(v); }
  static Ok read(const In& in, double& out, const Ctx&);
};
template <>
struct Codec<Instant> {
  static void write(json::Writer& w, Instant v) {
    std::string s;
    append_rfc3339(s, v);
    w.string(s);
  }
  static Ok read(const In& in, Instant& out, const Ctx&);
};
template <>
struct Codec<json::Value> {
  static void write(json::Writer& w, const json::Value& v) { w.value(v); }
  static Ok read(const In& in, json::Value& out, const Ctx&) {
    out = in.to_value();
    return {};
  }
};
template <>
struct Codec<json::Shared> {
  static void write(json::Writer& w, const json::Shared& v) { w.value(*v); }
  static Ok read(const In& in, json::Shared& out, const Ctx&) {
    out = json::Shared(in.to_value());
    return {};
  }
};
template <>
struct Codec<std::map<std::string, std::string>> {
  static void write(json::Writer& w, const std::map<std::string, std::string>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      w.string(v);
    }
    w.end_object();
  }
  static Ok read(const In& in, std::map<std::string, std::string>& out, const Ctx& ctx) {
    if (in.kind() != json::Kind::Object) return invalid_type(in, "a map");
    out.clear();
    return in.each_entry([&](std::string_view key, KeyEnd, const In& v) -> Ok {
      std::string s;
      if (auto r = Codec<std::string>::read(v, s, ctx); !r) return r;
      out.insert_or_assign(std::string(key), std::move(s));
      return {};
    });
  }
};
template <class T>
struct Codec<std::vector<T>> {
  static void write(json::Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static Ok read(const In& in, std::vector<T>& out, const Ctx& ctx) {
    if (in.kind() != json::Kind::Array) return invalid_type(in, "a sequence");
    out.clear();
    out.resize(in.size());
    size_t k = 0;
    return in.each_elem([&](const In& e) { return Codec<T>::read(e, out[k++], ctx); });
  }
};
// A bare optional (outside a record field): null is unset.
template <class T>
struct Codec<std::optional<T>> {
  static void write(json::Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
  static Ok read(const In& in, std::optional<T>& out, const Ctx& ctx) {
    if (in.is_null()) {
      out.reset();
      return {};
    }
    out.emplace();
    return Codec<T>::read(in, *out, ctx);
  }
};

// ---- Records ---------------------------------------------------------------------
enum : unsigned {
  kRequired = 0,
  kOptional = 1,      // member is std::optional; absent or null leaves it unset
  kDefault = 2,       // absent takes the member's default value; null is refused
  kWhenSet = 4,       // an unset optional is left out instead of written as null
  kNever = 8,         // read but never written
  kSecret = 16,       // sealed in the pretty form of stored records
  kWhenNonEmpty = 32,  // a list left out when empty
  kNoArray = 64        // read by key only: not an element of the array form (must come last)
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  unsigned flags = kRequired;
};
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, unsigned flags = kRequired) {
  return {key, member, flags};
}

// Each record specialises RecordDesc with: name, min_array (the fewest elements
// of its array form) and fields (a tuple of Field).
template <class R>
struct RecordDesc;

template <class R>
concept IsRecord = requires { RecordDesc<R>::name; };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A secret as it is stored: sealed; a sealed text that could not be opened when
// it was read is written back unchanged; without a sealer "" (and the writer
// notes the loss, so that a caller can refuse to store it).
inline std::string stored_secret(json::Writer& w, const std::string& v) {
  if (v.empty() || Sealer::is_sealed(v)) return v;
  if (w.sealer()) return w.sealer()->seal(v);
  w.note_unsealed_secret();
  return {};
}

template <class M>
void write_field_value(json::Writer& w, const M& v, unsigned flags) {
  if constexpr (std::is_same_v<M, std::string>) {
    if ((flags & kSecret) && w.pretty()) return w.string(stored_secret(w, v));
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    if ((flags & kSecret) && w.pretty()) {
      w.begin_object();
      for (const auto& [k, s] : v) {
        w.key(k);
        w.string(stored_secret(w, s));
      }
      return w.end_object();
    }
  }
  Codec<M>::write(w, v);
}

// A stored secret back to its value; one that this key cannot open is kept as
// it is, so that writing it back loses nothing.
inline void open_secret(std::string& s, const Ctx& ctx) {
  if (!ctx.sealer || !Sealer::is_sealed(s)) return;
  if (auto plain = ctx.sealer->unseal(s)) s = std::move(*plain);
}

template <class M>
Ok read_field_value(const In& in, M& out, unsigned flags, const Ctx& ctx) {
  if constexpr (is_optional<M>::value) {
    if (in.is_null() && (flags & kOptional)) {
      out.reset();
      return {};
    }
    out.emplace();
    return read_field_value(in, *out, flags & ~kOptional, ctx);
  } else {
    if (auto r = Codec<M>::read(in, out, ctx); !r) return r;
    if constexpr (std::is_same_v<M, std::string>) {
      if ((flags & kSecret) && in.from_text()) open_secret(out, ctx);
    } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
      if ((flags & kSecret) && in.from_text())
        for (auto& [k, s] : out) open_secret(s, ctx);
    }
    return {};
  }
}

// A record's fields as a table. The readers and the writer of records are plain
// functions over it (codec.cpp), so a record costs two small functions per field
// rather than one large template per record and form: this keeps the files that
// instantiate every record quick to build.
struct FieldInfo {
  std::string_view key;
  unsigned flags;
  Ok (*read)(const In& in, void* record, const Ctx& ctx);
  void (*write)(json::Writer& w, const void* record);  // the key and value, or nothing
};
struct RecordInfo {
  std::string_view name;
  size_t min_array;     // the fewest elements of the array form
  size_t array_fields;  // the fields that the array form holds
  const FieldInfo* fields;
  size_t count;
};

template <class R, size_t I>
void write_field(json::Writer& w, const void* record) {
  const auto& f = std::get<I>(RecordDesc<R>::fields);
  if (f.flags & kNever) return;
  const auto& v = static_cast<const R*>(record)->*(f.member);
  using M = std::remove_cvref_t<decltype(v)>;
  if constexpr (is_optional<M>::value) {
    if (!v) {
      if (f.flags & kWhenSet) return;
      w.key(f.key);
      w.null();
      return;
    }
    w.key(f.key);
    write_field_value(w, *v, f.flags);
  } else {
    if constexpr (requires { v.empty(); }) {
      if ((f.flags & kWhenNonEmpty) && v.empty()) return;
    }
    w.key(f.key);
    write_field_value(w, v, f.flags);
  }
}

template <class R, size_t I>
Ok read_field(const In& in, void* record, const Ctx& ctx) {
  const auto& f = std::get<I>(RecordDesc<R>::fields);
  return read_field_value(in, static_cast<R*>(record)->*(f.member), f.flags, ctx);
}

constexpr size_t kMaxFields = 32;  // read_object_fields keeps a bit per field

template <class R>
constexpr size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(RecordDesc<R>::fields)>>;

// The array form holds the fields before the first one read by key only.
template <class R>
constexpr size_t array_field_count() {
  constexpr auto& fields = RecordDesc<R>::fields;
  size_t n = field_count<R>;
  bool tail_ok = true;
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((std::get<I>(fields).flags & kNoArray ? (n = std::min(n, I), 0)
                                           : (tail_ok = tail_ok && I < n, 0)),
     ...);
  }(std::make_index_sequence<field_count<R>>{});
  if (!tail_ok) throw "fields outside the array form must come last";
  static_assert(field_count<R> <= kMaxFields);
  return n;
}

template <class R>
inline constexpr auto field_table = []<size_t... I>(std::index_sequence<I...>) {
  constexpr auto& fields = RecordDesc<R>::fields;
  return std::array<FieldInfo, sizeof...(I)>{
      FieldInfo{std::get<I>(fields).key, std::get<I>(fields).flags, &read_field<R, I>,
                &write_field<R, I>}...};
}(std::make_index_sequence<field_count<R>>{});

template <class R>
inline constexpr RecordInfo record_info{RecordDesc<R>::name, RecordDesc<R>::min_array,
                                        array_field_count<R>(), field_table<R>.data(),
                                        field_count<R>};

void write_fields(json::Writer& w, const void* record, const RecordInfo& info);
// Reads the fields from an object's entries, skipping `skip_key` (the tag of a
// tagged record). Leaves absent fields at their defaults and reports the first
// absent required one.
Ok read_object_fields(const In& in, void* record, const RecordInfo& info, const Ctx& ctx,
                      std::string_view skip_key);
// Reads the fields from array elements [start, size). `variant_of` names the
// tagged record for the texts of a variant's fields.
Ok read_array_fields(const In& in, void* record, const RecordInfo& info, const Ctx& ctx,
                     size_t start, std::string_view variant_of, std::string_view variant);

template <class R>
void write_record_fields(json::Writer& w, const R& r) {
  write_fields(w, &r, record_info<R>);
}
template <class R>
Ok read_record_object(const In& in, R& out, const Ctx& ctx, std::string_view skip_key = {}) {
  return read_object_fields(in, &out, record_info<R>, ctx, skip_key);
}
template <class R>
Ok read_record_array(const In& in, R& out, const Ctx& ctx, size_t start = 0,
                     std::string_view variant_of = {}, std::string_view variant = {}) {
  return read_array_fields(in, &out, record_info<R>, ctx, start, variant_of, variant);
}

template <class R>
  requires IsRecord<R>
struct Codec<R> {
  static void write(json::Writer& w, const R& r) {
    w.begin_object();
    write_record_fields(w, r);
    w.end_object();
  }
  static Ok read(const In& in, R& out, const Ctx& ctx) {
    out = R{};
    switch (in.kind()) {
      case json::Kind::Object: return read_record_object(in, out, ctx);
      case json::Kind::Array: return read_record_array(in, out, ctx);
      default: return invalid_type(in, "struct " + std::string(RecordDesc<R>::name));
    }
  }
};

// ---- Tagged records: std::variant of records, tag key "type" ---------------------
template <class V>
struct TaggedDesc;  // name, names (one per alternative)

template <class V>
concept IsTagged = requires { TaggedDesc<V>::names; };

template <class... A>
  requires IsTagged<std::variant<A...>>
struct Codec<std::variant<A...>> {
  using V = std::variant<A...>;
  static void write(json::Writer& w, const V& v) {
    w.begin_object();
    w.key("type");
    w.string(TaggedDesc<V>::names[v.index()]);
    std::visit([&](const auto& alt) { write_record_fields(w, alt); }, v);
    w.end_object();
  }

  // Builds alternative `index` and reads its fields with `fn(alt)`.
  template <class F>
  static Ok emplace_and_read(V& out, size_t index, F&& fn) {
    Ok res{};
    [&]<size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if (I != index) return;
            auto& alt = out.template emplace<I>();
            res = fn(alt);
          }(),
          ...);
    }(std::index_sequence_for<A...>{});
    return res;
  }

  static std::expected<size_t, Err> variant_index(const In& tag, uint32_t off) {
    if (tag.kind() != json::Kind::String) {
      auto e = invalid_type(tag, "variant identifier");
      e.error().off = off;
      return e;
    }
    const auto& names = TaggedDesc<V>::names;
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == tag.str()) return k;
    return err(unknown_variant_text(tag.str(), names.data(), names.size()), off);
  }

  static Ok read(const In& in, V& out, const Ctx& ctx) {
    // The whole object is taken in before the tag is known, so every failure
    // points after the record.
    const uint32_t off = in.end();
    auto relocate = [&](Ok r) -> Ok {
      if (!r) r.error().off = off;
      return r;
    };
    if (in.kind() == json::Kind::Object) {
      std::optional<In> tag;
      auto r = in.each_entry([&](std::string_view key, KeyEnd, const In& v) -> Ok {
        if (key != "type") return {};
        if (tag) return err("duplicate field `type`", off);
        tag = v;
        return {};
      });
      if (!r) return r;
      if (!tag) return err("missing field `type`", off);
      auto idx = variant_index(*tag, off);
      if (!idx) return std::unexpected(idx.error());
      return relocate(emplace_and_read(
          out, *idx, [&](auto& alt) { return read_record_object(in, alt, ctx, "type"); }));
    }
    if (in.kind() == json::Kind::Array) {
      if (in.size() == 0) return err("missing field `type`", off);
      auto idx = variant_index(in.elems()[0], off);
      if (!idx) return std::unexpected(idx.error());
      return relocate(emplace_and_read(out, *idx, [&](auto& alt) {
        return read_record_array(in, alt, ctx, 1, TaggedDesc<V>::name,
                                 TaggedDesc<V>::names[*idx]);
      }));
    }
    return invalid_type(in, "internally tagged enum " + std::string(TaggedDesc<V>::name));
  }
};

// ---- Enumerations: a closed list of names ------------------------------------------
template <class E>
struct EnumDesc;  // names

template <class E>
  requires std::is_enum_v<E> && requires { EnumDesc<E>::names; }
struct Codec<E> {
  static void write(json::Writer& w, E e) { w.string(EnumDesc<E>::names[static_cast<size_t>(e)]); }
  static Ok read(const In& in, E& out, const Ctx&) {
    const auto& names = EnumDesc<E>::names;
    auto pick = [&](std::string_view s, uint32_t off) -> Ok {
      for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == s) {
          out = static_cast<E>(k);
          return {};
        }
      return err(unknown_variant_text(s, names.data(), names.size()), off);
    };
    if (in.kind() == json::Kind::String) return pick(in.str(), in.end());
    if (in.kind() == json::Kind::Object && in.size() == 1) {
      Ok res{};
      auto r = in.each_entry([&](std::string_view key, KeyEnd key_end, const In& v) -> Ok {
        res = pick(key, key_end());
        if (res && !v.is_null()) res = invalid_type(v, "unit variant");
        return {};
      });
      return res;
    }
    if (in.from_text()) return err("expected value", in.begin() + 1);
    return invalid_type(in, "enum " + std::string(EnumDesc<E>::type_name));
  }
};

// ---- Entry points -------------------------------------------------------------------
template <class T>
Result<T> read_text(std::string_view text, const Sealer* sealer) {
  auto doc = json::parse_doc(text);
  if (!doc) return fail(doc.error().message + json::position_suffix(text, doc.error().offset));
  T out{};
  Ctx ctx{sealer};
  if (auto r = Codec<T>::read(In(*doc, doc->root()), out, ctx); !r)
    return fail(r.error().text + json::position_suffix(text, r.error().off));
  return out;
}

template <class T>
Result<T> read_value(const json::Value& v) {
  T out{};
  Ctx ctx{};
  if (auto r = Codec<T>::read(In(v), out, ctx); !r) return fail(std::move(r.error().text));
  return out;
}

}  // namespace ombr::rec::detail
