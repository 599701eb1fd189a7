/*
 * Pins down, by exact values, how the JSON reader, node list, writer and sorted object behave,
 * along with the RFC 3339 date functions and the clock ids. The larger tests are tables of literal
 * inputs and expected results run through a loop; the writer tests mostly parse a text first, so a
 * fault in the reader can show up there too. Error wording and places are compared in full, so
 * changing a message or the way columns are counted means changing the tables. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "json/datetime.h"
#include "json/doc.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/clock_id.h"

using namespace ombr;

namespace {

// A successful parse becomes "(ok)", which matches no expected error text, so input that is
// accepted by mistake shows up as an ordinary mismatch.
std::string parse_error(std::string_view text) {
  auto r = json::parse(text);
  return r ? std::string("(ok)") : r.error();
}

// append_f64 adds to the end of a string, so starting from an empty one leaves just the number's
// text.
std::string f64(double d) {
  std::string s;
  json::append_f64(s, d);
  return s;
}

}  // namespace

TEST(JsonReader, SyntaxErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul!", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{a:1}", "expected `\"` at line 1 column 2"},
      {"{1:1}", "key must be a string at line 1 column 2"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonReader, NestingLimit) {
  // 127 nested arrays are the deepest accepted. Both texts are balanced, so depth is the one thing
  // that can fail, and column 128 shows that the refusal comes at the 128th opening bracket,
  // before any closing one.
  std::string ok(127, '['), deep(128, '[');
  ok += std::string(127, ']');
  deep += std::string(128, ']');
  EXPECT_TRUE(json::parse(ok));
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
}

// Every scalar, key, array and object counts one value against the budget; a
// refusal by the budget is told apart from a syntax error by its flag, not its text.
TEST(JsonReader, ValueBudget) {
  // Makes an array of n zeros, which costs n + 1 values because the array counts too: zeros(9)
  // just fits a budget of 10, and zeros(10) needs 11.
  auto zeros = [](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += i ? ",0" : "0";
    return s + "]";
  };
  struct Case {
    std::string text;
    // Zero switches the limit off instead of refusing everything. For the nested case the count is
    // object, key, object, key, array: 5 values, so 5 passes and 4 does not.
    uint64_t max_nodes;
    std::string error;
    bool over_budget;
  } cases[] = {
      {zeros(9), 10, "(ok)", false},
      {zeros(10), 10, "the reply is too large to read: more than 10 values", true},
      {R"({"a":{"b":[]}})", 5, "(ok)", false},
      {R"({"a":{"b":[]}})", 4, "the reply is too large to read: more than 4 values", true},
      {R"({"a":1,"b":2})", 4, "the reply is too large to read: more than 4 values", true},
      // A syntax error before the budget runs out keeps its own text and place.
      {"[0,0,x,0,0,0]", 4, "expected value at line 1 column 6", false},
      {zeros(100000), 0, "(ok)", false},  // no budget
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text, json::ParseLimits{c.max_nodes});
    EXPECT_EQ(r ? std::string("(ok)") : r.error().message, c.error) << c.text.substr(0, 40);
    // The `!r` must come first: there is an error to read only when the parse failed.
    EXPECT_EQ(!r && r.error().over_budget, c.over_budget) << c.text.substr(0, 40);
  }
}

// An integer keeps an integer kind while it fits 64 bits. 18446744073709551615 is the largest
// unsigned value; one more falls back to F64, as does one below the smallest signed value. "-0"
// reads as an unsigned zero, losing its sign. A number too small for a double, 1e-400, quietly
// becomes 0.0, whereas the too large 1e999 is an error in the table above.
TEST(JsonReader, NumbersKeepTheirKinds) {
  auto v = json::parse(R"([0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808,
                          -9223372036854775809, 1.5, 1e-400, 2E3])").value();
  // This refers into `v`, so `v` has to stay alive while the elements are checked.
  const auto& a = v.as_array();
  EXPECT_EQ(a[0].kind(), json::Kind::U64);
  EXPECT_EQ(a[1].kind(), json::Kind::U64);
  EXPECT_EQ(a[2].as_u64(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(a[3].kind(), json::Kind::F64);
  EXPECT_EQ(a[4].as_i64(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(a[5].kind(), json::Kind::F64);
  EXPECT_EQ(a[6].as_f64(), 1.5);
  EXPECT_EQ(a[7].as_f64(), 0.0);
  EXPECT_EQ(a[8].as_f64(), 2000.0);
}

TEST(JsonReader, EscapesAndDuplicateKeys) {
  auto v = json::parse(R"({"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","k":1,"k":2})").value();
  EXPECT_EQ(v.find("s")->as_string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v.find("k")->as_u64(), 2u);  // the last of a repeated key wins
}

// Error places point past a node's last byte; that end is found again from the
// text, for every kind of node.
TEST(JsonDoc, NodeEndsAreFoundInTheText) {
  std::string_view text =
      R"({"k\"ey" : [ -1.5e+3, 0, 12, true, false, null, "a\u00e9\\", "", [ ], { } , [ [1] ,{"x":[2 ]} ] ] })";
  // Expected nodes in list order: a container comes before its contents and a key before its
  // value, and keys are nodes of their own. Spaces inside brackets belong to the container's
  // slice; spaces around a node do not.
  const char* slices[] = {
      R"({"k\"ey" : [ -1.5e+3, 0, 12, true, false, null, "a\u00e9\\", "", [ ], { } , [ [1] ,{"x":[2 ]} ] ] })",
      R"("k\"ey")", R"([ -1.5e+3, 0, 12, true, false, null, "a\u00e9\\", "", [ ], { } , [ [1] ,{"x":[2 ]} ] ])",
      "-1.5e+3", "0", "12", "true", "false", "null", R"("a\u00e9\\")", R"("")", "[ ]", "{ }",
      R"([ [1] ,{"x":[2 ]} ])", "[1]", "1", R"({"x":[2 ]})", R"("x")", "[2 ]", "2",
  };
  auto doc = json::parse_doc(text);
  ASSERT_TRUE(doc);
  // Must stop the test on a mismatch, since the loop uses the node index to read `slices`.
  ASSERT_EQ(doc->nodes.size(), std::size(slices));
  for (size_t i = 0; i < doc->nodes.size(); ++i) {
    const json::Node& n = doc->nodes[i];
    // `begin` is the offset of the first byte and `end` is one past the last, so their difference
    // is the length.
    EXPECT_EQ(text.substr(n.begin, doc->end(n) - n.begin), slices[i]) << i;
  }
}

// The node list is sized from the text: a long one is laid out at once, a short
// one grows; both hold every node of the densest text (one per two bytes).
TEST(JsonDoc, DenseTextsShortAndLong) {
  // n sevens make a text of 2n + 1 bytes and n + 1 nodes, the array being the extra one. For n = 1
  // that is "[7]": 3 bytes, 2 nodes.
  for (size_t n : {size_t{1}, size_t{1000}, size_t{1'500'000}}) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += i ? ",7" : "7";
    text += "]";
    auto doc = json::parse_doc(text);
    ASSERT_TRUE(doc) << n;
    ASSERT_EQ(doc->nodes.size(), n + 1);
    EXPECT_EQ(doc->root().count, n);
    // `next` is the index just past the node's whole subtree; for the root that is the size of the
    // list.
    EXPECT_EQ(doc->root().next, n + 1);
    // This refers into the list of `doc`, so it is used only before the move below. The last 7
    // sits just before the closing bracket, hence the offset size - 2.
    const json::Node& last = doc->nodes[n];
    EXPECT_EQ(last.num.u, 7u);
    EXPECT_EQ(last.begin, text.size() - 2);
    EXPECT_EQ(doc->end(doc->root()), text.size());
    // Moved, the list stays whole.
    json::Doc moved = std::move(*doc);
    EXPECT_EQ(moved.nodes[n].num.u, 7u);
  }
  // A lone number is the one value of a single byte.
  auto one = json::parse_doc("7");
  ASSERT_TRUE(one);
  // One value per two bytes, rounded down, would give no room at all for this text.
  EXPECT_EQ(one->nodes.size(), 1u);
}

// Order is by byte value, not alphabet: "B" is 0x42, "a" is 0x61, and "é" starts with 0xc3 in
// UTF-8, so it comes last. Nested objects are sorted as well.
TEST(JsonWriter, ObjectsComeOutSortedByKeyBytes) {
  auto v = json::parse(R"({"b":1,"a":{"z":[],"y":{}},"B":null,"é":true})").value();
  EXPECT_EQ(json::write_compact(v), R"({"B":null,"a":{"y":{},"z":[]},"b":1,"é":true})");
}

TEST(JsonWriter, StringEscapes) {
  std::string out;
  json::append_string(out, "q\"b\\t\t\x1f\x01\b\f\n\r/é");
  EXPECT_EQ(out, R"("q\"b\\t\t\u001f\u0001\b\f\n\r/é")");
}

// Plain notation runs from 0.00001 up to but not including 1e16; outside that range an exponent is
// used. Whole numbers keep ".0", so they read back as floats, and -0.0 keeps its sign. Digits are
// the fewest that give the same double again, which for 0.1 + 0.2 takes seventeen. NaN and
// infinity have no JSON form and become null.
TEST(JsonWriter, FloatLayout) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},       {100.0, "100.0"},        {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {12.34, "12.34"},        {0.7, "0.7"},
      {0.001234, "0.001234"}, {0.00001, "0.00001"}, {1e-6, "1e-6"},
      {1e-7, "1e-7"},     {1.5e-7, "1.5e-7"},      {1.234e33, "1.234e33"},
      {0.0, "0.0"},       {-0.0, "-0.0"},          {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},          {123456789012345680.0, "1.2345678901234568e17"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.d), c.text);
}

// Indents by two spaces, sorts keys ("m" moves ahead of "schedule"), keeps empty containers on one
// line and adds no final newline.
TEST(JsonWriter, PrettyLayout) {
  auto v = json::parse(R"([{"id":"a1","schedule":{"hour":9},"steps":[],"m":{}}])").value();
  EXPECT_EQ(json::write_pretty(v),
            "[\n  {\n    \"id\": \"a1\",\n    \"m\": {},\n    \"schedule\": {\n      \"hour\": 9\n"
            "    },\n    \"steps\": []\n  }\n]");
  EXPECT_EQ(json::write_pretty(json::parse("[]").value()), "[]");
}

// The offset is subtracted to reach UTC: 23:59:59 at -23:59 becomes 23:58:59 on the next day, here
// 1 March of a leap year. Fractions are written in groups of three digits, so .5 becomes .500 and
// seven digits become nine, while a zero fraction is dropped. Times before 1970 keep their
// fraction, and a year before 0000 gets a minus sign.
TEST(DateTime, ReadsOffsetsAndWritesUtc) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2025-01-02T03:04:05+02:00", "2025-01-02T01:04:05Z"},
      {"2025-01-02 03:04:05.5Z", "2025-01-02T03:04:05.500Z"},
      {"2025-03-01T08:15:42.000Z", "2025-03-01T08:15:42Z"},
      {"2025-03-01T08:15:42.120Z", "2025-03-01T08:15:42.120Z"},
      {"2025-03-01t08:15:42.1234567z", "2025-03-01T08:15:42.123456700Z"},
      {"2025-03-01T08:15:42.123456Z", "2025-03-01T08:15:42.123456Z"},
      {"2024-02-29T23:59:59-23:59", "2024-03-01T23:58:59Z"},
      {"0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00Z"},
      {"9999-12-31T23:59:59UTC", "9999-12-31T23:59:59Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error();
    EXPECT_EQ(format_rfc3339(*t), c.out);
  }
  // This is one second after the last four-digit year; longer years are written with a plus sign.
  EXPECT_EQ(format_rfc3339(Instant{253402300800, 0}), "+10000-01-01T00:00:00Z");
}

TEST(DateTime, ParserTexts) {
  struct Case {
    // Null means the text must be accepted: trailing spaces are allowed, other trailing text is
    // not.
    const char* in;
    const char* error;
  } cases[] = {
      {"2025-01-02T03:04:05", "premature end of input"},
      {"2025-01-02T03:04:05+24:00", "input is out of range"},
      {"2025-13-02T03:04:05Z", "input is out of range"},
      {"2025-02-30T03:04:05Z", "input is out of range"},
      {"2025-01-02X03:04:05Z", "input contains invalid characters"},
      {"2025-01-02T03:04:05Zjunk", "trailing input"},
      {"yesterday", "input contains invalid characters"},
      {"2025-01-02T03:04:05Z  ", nullptr},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.in);
    if (!c.error) {
      EXPECT_TRUE(t) << c.in;
    } else {
      ASSERT_FALSE(t) << c.in;
      EXPECT_EQ(t.error(), c.error) << c.in;
    }
  }
}

// The id is not of fixed length. Its first group is the argument in hex (100 is 00000064), but the
// last group grows from 12 digits to 13 and 14 as the argument does, giving 36, 37 or 38
// characters. The neighbouring arguments 16'776'813 and 16'776'814 mark the first change.
TEST(ClockId, WorkedValuesAndLengths) {
  EXPECT_EQ(clock_id_from_nanos(0), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(clock_id_from_nanos(100), "00000064-0000-4064-8006-000064009d6c");
  EXPECT_EQ(clock_id_from_nanos(123'456'700), "075bccbc-075b-4cbc-bccb-75bd851834bf4");
  EXPECT_EQ(clock_id_from_nanos(999'999'900), "3b9ac99c-3b9a-499c-ac99-3b9b2770ab6094");
  EXPECT_EQ(clock_id_from_nanos(16'776'813).size(), 36u);
  EXPECT_EQ(clock_id_from_nanos(16'776'814).size(), 37u);
  EXPECT_EQ(clock_id_from_nanos(268'429'009).size(), 38u);
  EXPECT_EQ(new_clock_id().size() >= 36, true);
}

// The object against a sorted map doing the same random edits: members, their
// order and what each call answers must agree. Keys include the empty key,
// prefixes of one another and bytes above 0x7f, which sort after ASCII.
TEST(JsonObject, AgreesWithASortedMap) {
  const std::vector<std::string> keys = {"", "a", "ab", "abc", "b", "B", "z", "\xc3\xa9", "\x7f", "é!"};
  // std::string compares its characters as unsigned bytes, which makes this map a fair model of
  // byte order even for keys above 0x7f.
  std::map<std::string, json::Value, std::less<>> model;
  json::Object o;
  // A fixed seed makes each run do the same edits, so a failing step number can be reproduced.
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so they are dropped before the
    // remainder is taken.
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 4000; ++step) {
    const std::string& k = keys[next(keys.size())];
    // The step number makes each value unique, so the comparison below can tell an overwritten
    // member from one left alone.
    json::Value v(static_cast<uint64_t>(step));
    switch (next(6)) {
      case 0:
        o[k] = v;
        model[k] = v;
        break;
      case 1: {
        bool a = o.emplace(k, v).second;
        bool b = model.emplace(k, v).second;
        ASSERT_EQ(a, b);
        break;
      }
      case 2: {
        bool a = o.try_emplace(k, v).second;
        bool b = model.try_emplace(k, v).second;
        ASSERT_EQ(a, b);
        break;
      }
      case 3: {
        bool a = o.insert_or_assign(k, v).second;
        bool b = model.insert_or_assign(k, v).second;
        ASSERT_EQ(a, b);
        break;
      }
      case 4:
        ASSERT_EQ(o.erase(k), model.erase(k));
        break;
      case 5:
        // The end is usually the wrong hint; it must not disturb the order, nor replace the value
        // of a key already present.
        o.emplace_hint(o.end(), k, v);
        model.emplace_hint(model.end(), k, v);
        break;
    }
    ASSERT_EQ(o.size(), model.size());
    // Passing both ends of both ranges keeps the comparison in bounds and makes unequal lengths
    // count as a difference.
    ASSERT_TRUE(std::equal(o.begin(), o.end(), model.begin(), model.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }))
        << "after step " << step;
    ASSERT_EQ(o.contains(k), model.contains(k));
  }
}

TEST(JsonObject, RepeatedKeys) {
  // Read from a text: the last of each repeated key, in any order.
  auto v = json::parse(R"({"b":1,"a":2,"b":3,"a":4,"c":5,"a":6,"":7,"":8})").value();
  EXPECT_EQ(json::write_compact(v), R"({"":8,"a":6,"b":3,"c":5})");
  // Listed in code, as a map's list constructor does: the first.
  json::Object listed{{"k", 1}, {"j", 2}, {"k", 3}};
  EXPECT_EQ(json::write_compact(json::Value(listed)), R"({"j":2,"k":1})");
  EXPECT_EQ(listed.at("k"), json::Value(1));
  // Unlike operator[], which adds a missing key, at() throws. The cast marks the result as
  // deliberately unused.
  EXPECT_THROW((void)listed.at("x"), std::out_of_range);
}
