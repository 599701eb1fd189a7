#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ombr;

namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  std::string bytes;
  bool valid;
  std::string lossy;
};

// Validity and lossy conversion agree on every case: valid input passes through
// untouched, and each maximal ill-formed subsequence becomes one U+FFFD.
TEST(Utf8, ValidityAndLossyConversion) {
  const std::string r = R;
  const std::vector<LossyCase> cases = {
      {"", true, ""},
      {"plain ascii\x01\x7f", true, "plain ascii\x01\x7f"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"\xC2\x80\xDF\xBF", true, "\xC2\x80\xDF\xBF"},                  // U+0080, U+07FF
      {"\xE0\xA0\x80\xEF\xBF\xBF", true, "\xE0\xA0\x80\xEF\xBF\xBF"},  // U+0800, U+FFFF
      {"\xED\x9F\xBF\xEE\x80\x80", true, "\xED\x9F\xBF\xEE\x80\x80"},  // around the surrogates
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"a\xFF", false, "a" + r},
      {"\xFF\xFE", false, r + r},     // each stray byte on its own
      {"\x80\xBF", false, r + r},     // lone continuation bytes
      {"b\xE2\x82", false, "b" + r},  // a cut three-byte character: one U+FFFD
      {"\xE2\x82x", false, r + "x"},  // cut, then ASCII kept
      {"\xF0\x9F\x98", false, r},     // a cut four-byte character
      {"\xF0\x9F\x98\xE2\x82\xAC", false, r + "\xE2\x82\xAC"},
      {"\xC0\xAF", false, r + r},                  // overlong: C0/C1 never start a character
      {"\xE0\x80\xAF", false, r + r + r},          // overlong three-byte form
      {"\xF0\x80\x80\x80", false, r + r + r + r},  // overlong four-byte form
      {"\xED\xA0\x80", false, r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\xF5\x80", false, r + r},                  // F5..FF never start a character
      {"\xC2\xC2\x80", false, r + "\xC2\x80"},     // a lead byte cut by another lead byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
  }
}

TEST(Utf8, SequenceLength) {
  struct Case {
    std::string bytes;
    size_t length;
  };
  const std::vector<Case> cases = {
      {"\xC3\xA9rest", 2}, {"\xE2\x82\xAC", 3},     {"\xF0\x9F\x98\x80", 4},
      {"\xE2\x82", 0},     {"\xC0\x80", 0},         {"\xED\xA0\x80", 0},
      {"\x80", 0},         {"\xF4\x90\x80\x80", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(utf8_sequence_length(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                   c.bytes.size()),
              c.length);
  }
}

// Cuts never split a character: "aé€😀" has boundaries at 0, 1, 3, 6 and 10.
TEST(Utf8, CutsAtCharacterBoundaries) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const size_t floor[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10, 10};
  for (size_t n = 0; n < std::size(floor); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(utf8_floor_boundary(s, n), floor[n]);
    EXPECT_EQ(utf8_prefix(s, n), s.substr(0, floor[n]));
  }
  EXPECT_EQ(utf8_floor_boundary("", 0), 0u);
  EXPECT_EQ(utf8_prefix("", 5), "");
}

TEST(Utf8, DecodesOneCharacterAtATime) {
  struct Case {
    std::string bytes;
    std::u32string chars;
  };
  const std::vector<Case> cases = {
      {"", U""},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
      {"\xC2\x85\xC2\xA0", U"\u0085\u00A0"},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      // Every byte that does not start a well-formed character is one U+FFFD.
      {"\xFF"
       "a",
       U"\uFFFDa"},
      {"\xE2\x82", U"\uFFFD\uFFFD"},
      {"\xC0\xA0", U"\uFFFD\uFFFD"},            // an overlong space is no space
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // nor is a surrogate a character
      {"\x85", U"\uFFFD"},                      // a stray byte is not taken as U+0085
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::u32string got;
    for (size_t i = 0; i < c.bytes.size();) got.push_back(utf8_next(c.bytes, i));
    EXPECT_EQ(got, c.chars);
  }
}

TEST(Utf8, TrimsWhiteSpace) {
  struct Case {
    std::string text, trimmed, start_trimmed;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {" a b ", "a b", "a b "},
      // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
       "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       "x", "x\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80"},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B"},                     // U+200B is no White_Space
      {"\xE3\x80\x81", "\xE3\x80\x81", "\xE3\x80\x81"},  // nor is U+3001
      // Malformed bytes are never white space and are never trimmed away, nor
      // is what follows a cut space sequence.
      {" \x85 ", "\x85", "\x85 "},
      {"a \x80", "a \x80", "a \x80"},
      {"\xE2\x80\x80\x80", "\x80", "\x80"},
      {"\xE2\x80"
       "A ",
       "\xE2\x80"
       "A",
       "\xE2\x80"
       "A "},
      {" \xC0\xA0", "\xC0\xA0", "\xC0\xA0"},  // an overlong space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(trim_white_space_start(c.text), c.start_trimmed);
  }
}

}  // namespace
