/*
 * Decodes a chat request body the way a Go server would, driven by static tables that describe
 * each struct's fields. The body is parsed as JSON, then a recursive decoder walks it against the
 * root table, copying the fields it recognises and noting the paths of the keys it drops. The
 * decoder keeps going after a mistake but remembers only the first error, and that error turns the
 * whole read into a failure. Duration texts go through a separate parser that can also be called
 * on its own.
 */
#include "support/ollama_request.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "json/writer.h"

namespace ombr::test {

namespace {

// ---- Go's time.ParseDuration ------------------------------------------------

// Go's time.quote: non-ASCII and control bytes as \xNN.
std::string go_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    // A newline, for example, comes out as the four characters \x0a. Each byte is escaped by
    // itself, so a two-byte character gives two escapes.
    if (c >= 0x80 || c < 0x20) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += char(c);
    }
  }
  return out + "\"";
}

// Gives 0 for an unknown unit, which the caller can tell apart because every real unit is at least
// 1. Microseconds have three spellings: "us", and two that begin with different Unicode
// characters, the micro sign and the Greek letter mu.
int64_t unit_nanoseconds(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
  if (u == "ms") return 1000 * 1000;
  if (u == "s") return 1000 * 1000 * 1000;
  if (u == "m") return 60LL * 1000 * 1000 * 1000;
  if (u == "h") return 3600LL * 1000 * 1000 * 1000;
  return 0;
}

}  // namespace

// Adds up terms of a number and a unit after an optional sign. "1h30m" is 3600 s plus 1800 s, so
// 5400000000000. The sign stands once at the front and applies to the whole sum.
Result<int64_t> parse_go_duration(std::string_view text) {
  const std::string invalid = "time: invalid duration " + go_quote(text);
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit. The sign is already gone here, so "-0" and "+0"
  // pass too.
  if (s == "0") return 0;
  if (s.empty()) return fail(invalid);
  long double total = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    if (!(s[0] == '.' || digit(s[0]))) return fail(invalid);
    long double value = 0;
    size_t i = 0;
    while (i < s.size() && digit(s[i])) value = value * 10 + (s[i++] - '0');
    // Digits are needed on at least one side of the point: "1.s" and ".5s" are accepted, ".s" is
    // not.
    bool pre = i > 0;
    bool post = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 1;
      size_t start = i;
      while (i < s.size() && digit(s[i])) {
        scale /= 10;
        value += (s[i++] - '0') * scale;
      }
      post = i > start;
    }
    if (!pre && !post) return fail(invalid);
    // The unit runs up to the next digit or point, so in "1h30m" the first one is "h". For "-1"
    // nothing follows the digit, and the missing unit is reported.
    size_t unit_start = i;
    while (i < s.size() && s[i] != '.' && !digit(s[i])) ++i;
    if (i == unit_start) return fail("time: missing unit in duration " + go_quote(text));
    std::string_view unit = s.substr(unit_start, i - unit_start);
    int64_t ns = unit_nanoseconds(unit);
    if (ns == 0)
      return fail("time: unknown unit " + go_quote(unit) + " in duration " + go_quote(text));
    total += value * ns;
    // Tested after each term, so the sum is known to be within the limit before it is cast to an
    // integer.
    if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return fail(invalid);
    s.remove_prefix(i);
  }
  // The cast drops any fraction of a nanosecond: "1.5ns" gives 1.
  int64_t d = static_cast<int64_t>(total);
  return neg ? -d : d;
}

namespace {

// ---- The request type -----------------------------------------------------------

enum class Go {
  String,
  Bool,
  Int,
  Any,        // json.RawMessage, any
  Object,     // a struct the tests need not look into: an object or null
  Options,    // map[string]any, then only the known options count
  Duration,   // *api.Duration
  Think,      // *api.ThinkValue
  Images,     // []api.ImageData: base64 texts
  Struct,     // one nested struct
  StructList  // a list of them
};

struct GoStruct;
// One row of a decoding table. The key is the declared spelling, used for matching and as the name
// in the output, while go_type serves only the error texts.
struct GoField {
  std::string_view key;
  Go kind;
  std::string_view go_type;  // as Go names it in its errors
  // Must be set for Struct and StructList, whose decoding dereferences it without a test; the
  // other kinds do not use it.
  const GoStruct* elem = nullptr;
};
struct GoStruct {
  std::string_view name;
  std::vector<GoField> fields;
};

// The tables run from the innermost struct outwards, because an outer one takes the address of a
// table that has to be declared before it.
const GoStruct kToolCallFunction{"ToolCallFunction",
                                 {{"index", Go::Int, "int"},
                                  {"name", Go::String, "string"},
                                  {"arguments", Go::Any, "api.ToolCallFunctionArguments"}}};
const GoStruct kToolCall{"ToolCall",
                         {{"id", Go::String, "string"},
                          {"function", Go::Struct, "api.ToolCallFunction", &kToolCallFunction}}};
const GoStruct kMessage{"Message",
                        {{"role", Go::String, "string"},
                         {"content", Go::String, "string"},
                         {"thinking", Go::String, "string"},
                         {"images", Go::Images, "[]api.ImageData"},
                         {"tool_calls", Go::StructList, "[]api.ToolCall", &kToolCall},
                         {"tool_name", Go::String, "string"},
                         {"tool_call_id", Go::String, "string"}}};
const GoStruct kToolFunction{"ToolFunction",
                             {{"name", Go::String, "string"},
                              {"description", Go::String, "string"},
                              {"parameters", Go::Object, "api.ToolFunctionParameters"}}};
const GoStruct kTool{"Tool",
                     {{"type", Go::String, "string"},
                      {"items", Go::Any, "interface {}"},
                      {"function", Go::Struct, "api.ToolFunction", &kToolFunction}}};
// The root table, where decoding starts. A field added here or in a nested table is copied from
// then on instead of being listed as dropped.
const GoStruct kChatRequest{"ChatRequest",
                            {{"model", Go::String, "string"},
                             {"messages", Go::StructList, "[]api.Message", &kMessage},
                             {"stream", Go::Bool, "bool"},
                             {"format", Go::Any, "json.RawMessage"},
                             {"keep_alive", Go::Duration, "api.Duration"},
                             {"tools", Go::StructList, "api.Tools", &kTool},
                             {"options", Go::Options, "map[string]interface {}"},
                             {"think", Go::Think, "api.ThinkValue"},
                             {"truncate", Go::Bool, "bool"},
                             {"shift", Go::Bool, "bool"},
                             {"logprobs", Go::Bool, "bool"},
                             {"top_logprobs", Go::Int, "int"}}};

// The model options the server knows; others it passes over with a warning.
const std::set<std::string, std::less<>> kKnownOptions = {
    "num_keep",    "seed",           "num_predict",      "top_k",
    "top_p",       "min_p",          "typical_p",        "repeat_last_n",
    "temperature", "repeat_penalty", "presence_penalty", "frequency_penalty",
    "stop",        "num_ctx",        "num_batch",        "num_gpu",
    "main_gpu",    "use_mmap",       "num_thread"};

// Null would fall under "number" as well, but the callers deal with null before they ask for a
// kind.
std::string go_kind(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Bool:
      return "bool";
    case json::Kind::String:
      return "string";
    case json::Kind::Array:
      return "array";
    case json::Kind::Object:
      return "object";
    default:
      return "number";
  }
}

// Folds the letters A to Z only; other bytes have to be equal as they stand.
bool ascii_equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Expects alphabet characters, then at most two "=", with a total length divisible by four; an
// empty text passes. On failure `bad` is the offset for the error text: "abc*" stops at 3, and
// "A===" has too much padding, so it gives 4 - 3 = 1. On success `bad` has no meaning.
bool is_base64_std(std::string_view s, size_t& bad) {
  auto alpha = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  };
  size_t i = 0;
  while (i < s.size() && alpha(s[i])) ++i;
  size_t pad = 0;
  while (i + pad < s.size() && s[i + pad] == '=') ++pad;
  bad = i + pad;
  if (i + pad != s.size()) return false;
  if (s.size() % 4 != 0 || pad > 2) {
    bad = s.size() - pad;
    return false;
  }
  return true;
}

// Holds the state of one decoding run. The value returned by read_struct can be used only while
// `error` is unset, since fields that failed are simply absent from it.
class Decoder {
 public:
  std::vector<std::string> dropped;

  // The first error only, as Go reports it.
  std::optional<std::string> error;

  // Two paths are carried along. `path` has the spelling of the input and list indexes, as in
  // "messages[2].name", and is used for dropped keys. `field_path` has the declared names without
  // indexes, as in "messages.content", and is used in error texts.
  json::Value read_struct(const json::Value& in, const GoStruct& type, const std::string& path,
                          const std::string& field_path) {
    json::Value out = json::Value::object();
    for (const auto& [key, value] : in.as_object()) {
      const GoField* field = nullptr;
      // An exact match is looked for first, and letter case is ignored only when there is none.
      for (const GoField& f : type.fields)
        if (f.key == key) field = &f;
      if (!field)
        for (const GoField& f : type.fields)
          if (ascii_equal_fold(f.key, key)) field = &f;
      std::string at = path.empty() ? key : path + "." + key;
      if (!field) {
        dropped.push_back(at);
        continue;
      }
      if (value.is_null()) continue;  // the field stays unset
      std::string fpath =
          field_path.empty() ? std::string(field->key) : field_path + "." + std::string(field->key);
      // Stored under the declared name, so "Model" in the body becomes "model" in the result.
      if (auto v = read_field(value, *field, type, at, fpath)) out[std::string(field->key)] = *v;
    }
    return out;
  }

 private:
  // Returns an empty optional so that a caller can report and leave in one statement. A number
  // given for the model reads "json: cannot unmarshal number into Go struct field
  // ChatRequest.model of type string". `found` replaces the plain kind where the text should show
  // the number itself.
  std::optional<json::Value> type_error(const json::Value& v, const GoStruct& owner,
                                        const std::string& fpath, std::string_view go_type,
                                        std::string found = {}) {
    if (!error)
      error = fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}",
                          found.empty() ? go_kind(v) : found, owner.name, fpath, go_type);
    return std::nullopt;
  }
  void fail_with(std::string text) {
    if (!error) error = std::move(text);
  }

  std::optional<json::Value> read_field(const json::Value& v, const GoField& f,
                                        const GoStruct& owner, const std::string& at,
                                        const std::string& fpath) {
    switch (f.kind) {
      case Go::String:
        if (!v.is_string()) return type_error(v, owner, fpath, f.go_type);
        return v;
      case Go::Bool:
        if (!v.is_bool()) return type_error(v, owner, fpath, f.go_type);
        return v;
      case Go::Int:
        // A value held as floating point is refused whatever its size, and its text is quoted, as
        // in "number 1.5".
        if (v.is_f64())
          return type_error(v, owner, fpath, f.go_type, "number " + json::write_compact(v));
        if (!v.is_number()) return type_error(v, owner, fpath, f.go_type);
        // An unsigned value above 9223372036854775807 does not fit Go's int, here taken as 64 bits
        // wide.
        if (v.is_u64() && v.as_u64() > uint64_t(std::numeric_limits<int64_t>::max()))
          return type_error(v, owner, fpath, f.go_type, "number " + json::write_compact(v));
        return v;
      case Go::Any:
        return v;
      case Go::Object:
        if (!v.is_object()) return type_error(v, owner, fpath, f.go_type);
        return v;
      case Go::Options: {
        if (!v.is_object()) return type_error(v, owner, fpath, f.go_type);
        json::Value out = json::Value::object();
        // Option values are copied without a look at their types. Only the key decides, and an
        // unknown one is listed as, for example, "options.foo".
        for (const auto& [key, value] : v.as_object()) {
          if (kKnownOptions.contains(key))
            out[key] = value;
          else
            dropped.push_back(at + "." + key);
        }
        return out;
      }
      case Go::Duration:
        // A number is seconds (negative: for ever); a text a Go duration.
        if (v.is_number()) return v;
        if (v.is_string()) {
          // Parsed only to find errors; the result keeps the original text, not the nanoseconds.
          if (auto d = parse_go_duration(v.as_string()); !d) {
            fail_with(d.error());
            return std::nullopt;
          }
          return v;
        }
        fail_with(std::string("Unsupported type: '") +
                  (v.is_bool()    ? "bool"
                   : v.is_array() ? "[]interface {}"
                                  : "map[string]interface {}") +
                  "'");
        return std::nullopt;
      case Go::Think:
        if (v.is_bool()) return v;
        if (v.is_string()) {
          const std::string& s = v.as_string();
          // These words are matched exactly, so "High" is an error although keys ignore case.
          if (s == "high" || s == "medium" || s == "low") return v;
          fail_with(fmt::format(
              R"(invalid think value: "{}" (must be "high", "medium", "low", true, or false))", s));
          return std::nullopt;
        }
        fail_with(R"(think must be a boolean or string ("high", "medium", "low", true, or false))");
        return std::nullopt;
      case Go::Images: {
        if (!v.is_array()) return type_error(v, owner, fpath, f.go_type);
        for (const json::Value& e : v.as_array()) {
          // A null entry is passed over by the check but stays in the list that is returned.
          if (e.is_null()) continue;
          // The error names the type of the element, not that of the list.
          if (!e.is_string()) return type_error(e, owner, fpath, "api.ImageData");
          size_t bad = 0;
          if (!is_base64_std(e.as_string(), bad)) {
            fail_with(fmt::format("illegal base64 data at input byte {}", bad));
            return std::nullopt;
          }
        }
        return v;
      }
      case Go::Struct:
        if (!v.is_object()) return type_error(v, owner, fpath, f.go_type);
        return read_struct(v, *f.elem, at, fpath);
      case Go::StructList: {
        if (!v.is_array()) return type_error(v, owner, fpath, f.go_type);
        json::Value out = json::Value::array();
        size_t k = 0;
        for (const json::Value& e : v.as_array()) {
          // The index advances for null and wrong elements too, so paths keep the positions of the
          // input.
          std::string elem_at = fmt::format("{}[{}]", at, k++);
          // A null element becomes an empty object, which keeps the later elements in their
          // places.
          if (e.is_null()) {
            out.push_back(json::Value::object());
            continue;
          }
          if (!e.is_object()) {
            // The element is left out and the loop goes on, but the recorded error fails the whole
            // read, so no caller gets the shortened list.
            type_error(e, owner, fpath, std::string("api.") + std::string(f.elem->name));
            continue;
          }
          out.push_back(read_struct(e, *f.elem, elem_at, fpath));
        }
        return out;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

// A blank body and a body of `null` differ: the first is an error, the second an empty request
// with `streamed` left true.
Result<OllamaChatRead> read_ollama_chat_request(std::string_view body) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return fail("missing request body");
  auto parsed = json::parse(body);
  if (!parsed) return fail(parsed.error());
  OllamaChatRead read;
  if (parsed->is_null()) {
    read.request = json::Value::object();
    return read;
  }
  if (!parsed->is_object())
    return fail("json: cannot unmarshal " + go_kind(*parsed) +
                " into Go value of type api.ChatRequest");
  Decoder d;
  read.request = d.read_struct(*parsed, kChatRequest, "", "");
  // Comes before anything is taken from the decoder, because its output is incomplete after an
  // error.
  if (d.error) return fail(*d.error);
  read.dropped = std::move(d.dropped);
  // A "stream" that is present here is a bool: null was skipped, and another type would have
  // failed above.
  if (const json::Value* stream = read.request.find("stream")) read.streamed = stream->as_bool();
  return read;
}

}  // namespace ombr::test
