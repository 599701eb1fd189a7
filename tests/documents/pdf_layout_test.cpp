#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>

#include "tools/pdf_writer.h"
#include "util/utf8.h"

namespace ombr::pdf {
namespace {

// Records every draw call so the layout can be checked without a PDF.
struct RecordingCanvas final : Canvas {
  struct Text {
    std::string text, font;
    float size, x, y;
    int page;
  };
  struct Line {
    float x1, y1, x2, y2;
    int page;
  };
  std::vector<std::string> fonts;
  std::vector<Text> texts;
  std::vector<Line> lines;
  int page = 1;
  std::optional<std::string> refuse_font;

  Result<FontRef> add_standard_font(std::string_view name) override {
    if (refuse_font == name) return fail("no such font");
    fonts.emplace_back(name);
    return FontRef{static_cast<int>(fonts.size()) - 1};
  }
  void add_page() override { ++page; }
  void place_text(std::string_view text, float size, float x, float y, FontRef f) override {
    texts.push_back({std::string(text), fonts.at(f.id), size, x, y, page});
  }
  void stroke_line(float x1, float y1, float x2, float y2, Rgb colour, float thickness) override {
    EXPECT_FLOAT_EQ(colour.r, 0.35f);
    EXPECT_FLOAT_EQ(colour.g, 0.35f);
    EXPECT_FLOAT_EQ(colour.b, 0.35f);
    EXPECT_FLOAT_EQ(thickness, 0.4f);
    lines.push_back({x1, y1, x2, y2, page});
  }
};

struct Drawn {
  RecordingCanvas canvas;
  LayoutCounts counts;
};

Drawn draw(std::string_view content) {
  Drawn d;
  auto counts = lay_out(content, d.canvas);
  EXPECT_TRUE(counts.has_value());
  if (counts) d.counts = *counts;
  return d;
}

constexpr float k_eps = 1e-3f;

TEST(PdfText, WrapText) {
  struct Case {
    std::string text;
    size_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 10, {""}},
      {"a  b", 10, {"a  b"}},
      {"  lead and trail  ", 20, {"  lead and trail  "}},
      {std::string(100, 'x'), 40, {std::string(100, 'x')}},
      {std::string(50, ' '), 40, {""}},
      {"aaa bbb ccc ddd", 7, {"aaa bbb", "ccc ddd"}},
      {"a\t\tb   c", 3, {"a b", "c"}},
      {"xx " + std::string(12, 'y') + " z", 5, {"xx", std::string(12, 'y'), "z"}},
      // Ten accented letters count ten characters, not twenty bytes.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 ab",
       13,
       {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 ab"}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 abc",
       12,
       {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "abc"}},
      {"a\xE2\x80\x83"
       "b c",
       2,
       {"a", "b", "c"}},  // an em space separates words too
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text(c.text, c.width), c.lines) << c.text;
}

TEST(PdfText, StripInlineMarkdown) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  **bold** and *it* and `code`  ", "bold and it and code"},
      {"__u__ _single_", "u _single_"},
      {"a * b", "a * b"},
      {"**", ""},
      {"***both***", "both"},
      {"[text](http://x) &amp; more", "text & more"},
      {"[stray [link](t)", "stray [link"},
      {"&amp;lt; &lt; &gt; &quot;", "< < > &quot;"},
      {"[a](b", "[a](b"},
      {"x **a `b` c** y", "x a b c y"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_inline_markdown(c.in), c.out) << c.in;
}

// The stripping rules as written: find the first pair, remove it, search again
// from the start. Quadratic, so only for short texts.
std::string strip_by_the_rules(std::string s) {
  s = std::string(trim_white_space(s));
  for (std::string marker : {"**", "__", "*", "`"}) {
    for (;;) {
      size_t open = s.find(marker);
      if (open == std::string::npos) break;
      size_t close = s.find(marker, open + marker.size());
      if (close == std::string::npos) break;
      s.erase(close, marker.size());
      s.erase(open, marker.size());
    }
  }
  for (;;) {
    size_t open = s.find('[');
    if (open == std::string::npos) break;
    size_t mid = s.find("](", open + 1);
    if (mid == std::string::npos) break;
    size_t close = s.find(')', mid + 2);
    if (close == std::string::npos) break;
    s.replace(open, close + 1 - open, s.substr(open + 1, mid - open - 1));
  }
  for (auto [from, to] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}}) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + strlen(from))
      out += s.substr(pos, hit - pos) + to;
    s = out + s.substr(pos);
  }
  return s;
}

TEST(PdfText, StripInlineMarkdownInOnePassMatchesTheRules) {
  // Random texts over the characters that matter, links and markers crowded
  // together so that removals join pieces in every way.
  std::mt19937 rng(11);
  for (std::string alphabet : {"*_`[]()a &amp;lt;", "[]()x", "[]("}) {
    for (int round = 0; round < 100000; ++round) {
      std::string in;
      size_t len = rng() % 16;
      for (size_t i = 0; i < len; ++i) in += alphabet[rng() % alphabet.size()];
      ASSERT_EQ(strip_inline_markdown(in), strip_by_the_rules(in)) << in;
    }
  }
  // Long runs that the rules' restart from the front made quadratic.
  std::string stars;
  for (int i = 0; i < 400000; ++i) stars += "*a";
  EXPECT_EQ(strip_inline_markdown(stars), std::string(400000, 'a'));
  for (std::string unit : {"[[x](y)", "[a](b)(", "[[x]](y)(z)", "**a_", "[`](*)"}) {
    std::string in;
    while (in.size() < 20000) in += unit;
    EXPECT_EQ(strip_inline_markdown(in), strip_by_the_rules(in)) << unit;
  }
}

TEST(PdfText, ParseNumberPrefix) {
  using P = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_number_prefix("1. word"), (P{{"1. ", "word"}}));
  EXPECT_EQ(parse_number_prefix("  123.   x  "), (P{{"123. ", "x"}}));
  EXPECT_EQ(parse_number_prefix("7. "), (P{{"7. ", ""}}));
  for (std::string_view no : {"1234. x", "1.x", "a. x", ". x", "1.2. x", "x 1. y", "1) x"})
    EXPECT_EQ(parse_number_prefix(no), std::nullopt) << no;
}

TEST(PdfLayout, EmptyDocumentIsOnePage) {
  auto d = draw("");
  EXPECT_EQ(d.counts.lines, 0u);
  EXPECT_EQ(d.counts.pages, 1u);
  EXPECT_TRUE(d.canvas.texts.empty());
  EXPECT_EQ(d.canvas.fonts, (std::vector<std::string>{"Helvetica", "Helvetica-Bold", "Courier"}));
}

TEST(PdfLayout, FontFailureStopsAtOnce) {
  RecordingCanvas c;
  c.refuse_font = "Helvetica-Bold";
  auto r = lay_out("text", c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no such font");
  EXPECT_TRUE(c.texts.empty());
}

// One line of content against the single text it draws first, and where the
// cursor ends (seen through a following probe paragraph).
TEST(PdfLayout, LineClasses) {
  struct Case {
    std::string_view line;
    std::string text, font;
    float size, x, y;
    float next_y;  // baseline of a paragraph drawn after the line
    uint64_t lines;
  } cases[] = {
      {"# Title", "Title", "Helvetica-Bold", 22, 22, 270, 270 - 11.5f - 2, 1},
      {"## Sub", "Sub", "Helvetica-Bold", 17, 22, 271, 271 - 9 - 2, 1},
      {"### Three", "Three", "Helvetica-Bold", 13.5f, 22, 272, 272 - 7.5f - 2, 1},
      {"#### **Four**", "Four", "Helvetica-Bold", 11.5f, 22, 273, 273 - 6.5f - 2, 1},
      {" # Not", "# Not", "Helvetica", 11, 22, 275, 269, 1},
      {"##### Five", "##### Five", "Helvetica", 11, 22, 275, 269, 1},
      {"#Tag", "#Tag", "Helvetica", 11, 22, 275, 269, 1},
      {"---", std::string(71, '-'), "Helvetica", 8, 22, 272, 267, 0},
      {"  ___  ", std::string(71, '-'), "Helvetica", 8, 22, 272, 267, 0},
      {"- - -", std::string(71, '-'), "Helvetica", 8, 22, 272, 267, 0},
      {"----", "----", "Helvetica", 11, 22, 275, 269, 1},
      {"> a **b** c", "  | a b c", "Helvetica", 10.5f, 22, 275, 269, 1},
      {">x", ">x", "Helvetica", 11, 22, 275, 269, 1},
      {"- item", "-", "Helvetica", 11, 22, 275, 269, 1},
      {"  - item", "-", "Helvetica", 11, 26, 275, 269, 1},
      {"    * item", "-", "Helvetica", 11, 30, 275, 269, 1},
      {"   - item", "- item", "Helvetica", 11, 22, 275, 269, 1},
      {"  + item", "+ item", "Helvetica", 11, 22, 275, 269, 1},
      {"3. word", "3. ", "Helvetica", 11, 22, 275, 269, 1},
      {"1234. word", "1234. word", "Helvetica", 11, 22, 275, 269, 1},
      {"**All bold** and **more**", "All bold and more", "Helvetica-Bold", 11, 22, 275, 269, 1},
      {"__under__", "under", "Helvetica-Bold", 11, 22, 275, 269, 1},
      {"[link](http://x) &amp; word", "link & word", "Helvetica", 11, 22, 275, 269, 1},
      {"  spaced  ", "spaced", "Helvetica", 11, 22, 275, 269, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    auto d = draw(std::string(c.line) + "\nPROBE");
    ASSERT_GE(d.canvas.texts.size(), 2u);
    const auto& t = d.canvas.texts.front();
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.font, c.font);
    EXPECT_FLOAT_EQ(t.size, c.size);
    EXPECT_NEAR(t.x, c.x, k_eps);
    EXPECT_NEAR(t.y, c.y, k_eps);
    const auto& probe = d.canvas.texts.back();
    EXPECT_EQ(probe.text, "PROBE");
    EXPECT_NEAR(probe.y, c.next_y, k_eps);
    EXPECT_EQ(d.counts.lines, c.lines + 1);
  }
}

TEST(PdfLayout, ItemsPlaceMarkerAndText) {
  auto d = draw("- a\n  - b\n    - c\n7. seven\n* * *\n****\nafter");
  const auto& t = d.canvas.texts;
  ASSERT_EQ(t.size(), 11u);
  const std::pair<float, std::string> expected[] = {
      {22, "-"}, {27, "a"},   {26, "-"},     {31, "b"}, {30, "-"},
      {35, "c"}, {22, "7. "}, {30, "seven"}, {22, "-"}, {27, " "}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_NEAR(t[i].x, expected[i].first, k_eps) << i;
    EXPECT_EQ(t[i].text, expected[i].second) << i;
  }
  // Five item lines of 6 each, then "****" counts a line and moves 6 without drawing.
  EXPECT_EQ(t[10].text, "after");
  EXPECT_NEAR(t[10].y, 275 - 6 * 6, k_eps);
  EXPECT_EQ(d.counts.lines, 7u);
}

TEST(PdfLayout, CodeBlocks) {
  std::string long_code = "  " + std::string(50, 'a') + " " + std::string(50, 'b');
  auto d = draw("```python\n|not | a table|\n  indented\n" + long_code + "\n```\nafter");
  const auto& t = d.canvas.texts;
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].text, "|not | a table|");
  EXPECT_EQ(t[0].font, "Courier");
  EXPECT_FLOAT_EQ(t[0].size, 9.5f);
  EXPECT_NEAR(t[0].y, 273, k_eps);  // the opening fence lowers by 2
  EXPECT_EQ(t[1].text, "  indented");
  EXPECT_EQ(t[2].text, std::string(50, 'a'));  // re-flowed: indentation gone
  EXPECT_EQ(t[3].text, std::string(50, 'b'));
  EXPECT_NEAR(t[3].y, 273 - 3 * 5.5f, k_eps);
  EXPECT_NEAR(t[4].y, 273 - 4 * 5.5f - 3, k_eps);  // the closing fence lowers by 3
  EXPECT_EQ(d.counts.lines, 5u);
}

TEST(PdfLayout, CursorNeverRestsBelowTheBottom) {
  // Paragraph lines sit at 275 - 6i: the 43rd at 23, after which the cursor
  // would rest at 17, so the 44th starts the next page at 275.
  std::string content;
  for (int i = 0; i < 44; ++i) content += "line\n";
  auto d = draw(content);
  ASSERT_EQ(d.canvas.texts.size(), 44u);
  for (const auto& t : d.canvas.texts) EXPECT_GE(t.y, 20);
  EXPECT_NEAR(d.canvas.texts[42].y, 23, k_eps);
  EXPECT_EQ(d.canvas.texts[43].page, 2);
  EXPECT_NEAR(d.canvas.texts[43].y, 275, k_eps);
  EXPECT_EQ(d.counts.pages, 2u);

  // A last line that ends a page leaves an empty final page, counted.
  content.clear();
  for (int i = 0; i < 42; ++i) content += "line\n";
  EXPECT_EQ(draw(content).counts.pages, 1u);
  EXPECT_EQ(draw(content + "line").counts.pages, 2u);

  // A heading's gap that breaks the page is not repeated on the new page.
  content.clear();
  for (int i = 0; i < 42; ++i) content += "line\n";
  content += "# Head";
  auto h = draw(content);
  EXPECT_EQ(h.canvas.texts.back().page, 2);
  EXPECT_NEAR(h.canvas.texts.back().y, 275, k_eps);
}

std::string table_text(size_t a, size_t b) {
  return "|" + std::string(a, 'a') + "|" + std::string(b, 'b') + "|";
}

TEST(PdfTable, ColumnWidthsFollowTheLongestCell) {
  struct Case {
    std::string table;
    std::vector<float> lefts;
    float right;
  } cases[] = {
      {table_text(10, 30), {22, 63.5f}, 188},
      {"|" + std::string(200, 'x') + "|", {22}, 188},
      {table_text(5, 100), {22, 40}, 40 + 16600.0f / 105},
      // Twelve short columns are 18 mm each and run past the page's right edge.
      {"|a|b|c|d|e|f|g|h|i|j|k|l|", {22, 40, 58, 76, 94, 112, 130, 148, 166, 184, 202, 220}, 238},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto d = draw(c.table);
    const auto& l = d.canvas.lines;
    const size_t columns = c.lefts.size();
    ASSERT_EQ(l.size(), 3 + columns);  // top, bottom, left, inner verticals, right
    EXPECT_NEAR(l[0].x1, 22, k_eps);
    EXPECT_NEAR(l[0].x2, c.right, 0.01f);
    for (size_t k = 1; k < columns; ++k) EXPECT_NEAR(l[2 + k].x1, c.lefts[k], 0.01f);
    for (size_t k = 0; k < columns; ++k) EXPECT_NEAR(d.canvas.texts[k].x, c.lefts[k] + 1.5f, 0.01f);
  }
  EXPECT_EQ(
      column_widths({{false, {"ab", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}}, {false, {"abcde"}}}, 3),
      (std::vector<size_t>{5, 4, 3}));
}

TEST(PdfTable, OneColumnWrapsAt81) {
  // 81 characters fit a line of the one 166 mm column; 80 would not.
  std::string cell =
      std::string(40, 'a') + " " + std::string(40, 'b') + " " + std::string(118, 'c');
  auto d = draw("|" + cell + "|");
  ASSERT_EQ(d.canvas.texts.size(), 2u);
  EXPECT_EQ(d.canvas.texts[0].text, std::string(40, 'a') + " " + std::string(40, 'b'));
  EXPECT_NEAR(d.canvas.texts[1].y, 272 - 4.5f - 5.5f, k_eps);
}

TEST(PdfTable, RowsHeadersAndHeights) {
  auto d = draw(
      "| Name | Notes |\n"
      "|:---|---:|\n"
      "| **one** | a |\n"
      "| two |\n"
      "after");
  const auto& t = d.canvas.texts;
  ASSERT_EQ(t.size(), 6u);
  // y: 275 - 3 = 272; header row 12 high (one line): text at 267.5 in bold 10.5.
  EXPECT_EQ(t[0].text, "Name");
  EXPECT_EQ(t[0].font, "Helvetica-Bold");
  EXPECT_FLOAT_EQ(t[0].size, 10.5f);
  EXPECT_NEAR(t[0].y, 267.5f, k_eps);
  EXPECT_EQ(t[2].text, "one");
  EXPECT_EQ(t[2].font, "Helvetica");
  EXPECT_FLOAT_EQ(t[2].size, 10);
  EXPECT_NEAR(t[2].y, 255.5f, k_eps);
  EXPECT_EQ(t[4].text, "two");  // the short row has an empty, undrawn second cell
  EXPECT_EQ(t[5].text, "after");
  EXPECT_NEAR(t[5].y, 272 - 3 * 12 - 4, k_eps);
  EXPECT_EQ(d.counts.lines, 4u);  // three rows and the paragraph; the separator counts nothing

  // Shared lines: a row's bottom and the next row's top are both drawn.
  ASSERT_EQ(d.canvas.lines.size(), 3u * 5);
  EXPECT_NEAR(d.canvas.lines[1].y1, 260, k_eps);
  EXPECT_NEAR(d.canvas.lines[5].y1, 260, k_eps);
}

TEST(PdfTable, Separators) {
  struct Case {
    std::string_view table;
    std::vector<bool> bold;  // per drawn cell text
  } cases[] = {
      {"|---|\n|a|\n|b|", {false, false}},
      {"|a|\n|b|\n|---|\n|c|", {false, true, false}},
      {"|a|\n|-|\n| :-: |\n|c|", {true, false}},
      {"|a|\n||\n|c|", {true, false}},
      {"|a|\n|-x-|\n|c|", {false, false, false}},
      {"|a|\n|-\xE2\x80\x94-|\n|c|", {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table));
    auto d = draw(c.table);
    std::vector<bool> bold;
    for (const auto& t : d.canvas.texts) bold.push_back(t.font == "Helvetica-Bold");
    EXPECT_EQ(bold, c.bold);
  }
}

TEST(PdfTable, WrappedRowHeightAndPageBreaks) {
  // 26 and 200 characters: the first column is 166*26/226 = 19.1 mm wide and
  // wraps at 8, so its three words take three lines: 3*5.5 + 6.5 = 23 mm.
  auto d = draw("|aaaaaaaa bbbbbbbb cccccccc|" + std::string(200, 'x') + "|\nafter");
  ASSERT_EQ(d.canvas.texts.size(), 5u);
  EXPECT_EQ(d.canvas.texts[2].text, "cccccccc");
  EXPECT_NEAR(d.canvas.texts[2].y, 272 - 4.5f - 11, k_eps);
  EXPECT_EQ(d.counts.lines, 3u + 1);
  EXPECT_NEAR(d.canvas.lines[1].y1, 272 - 23, k_eps);

  // Cursor at 30: the gap of 3 leaves 27, a 12 mm row does not fit and starts a page.
  std::string content;
  for (int i = 0; i < 40; ++i) content += "line\n";  // cursor 35
  content += "```\n```\n";                           // 35 - 2 - 3 = 30
  content += "|a|\n";
  auto p = draw(content);
  ASSERT_FALSE(p.canvas.lines.empty());
  EXPECT_EQ(p.canvas.lines[0].page, 2);
  EXPECT_NEAR(p.canvas.lines[0].y1, 275, k_eps);
  EXPECT_EQ(p.counts.pages, 2u);

  // A table ending the input whose final gap of 4 falls below 20 leaves an empty page.
  content.clear();
  for (int i = 0; i < 40; ++i) content += "line\n";  // 35
  content += "|a|";                                  // 35 - 3 - 12 = 20, then - 4 = 16
  EXPECT_EQ(draw(content).counts.pages, 2u);

  // A blank line splits a table in two, each with its own gaps.
  auto two = draw("|a|\n\n|b|");
  EXPECT_NEAR(two.canvas.texts[1].y, 275 - 3 - 12 - 4 - 3.5f - 3 - 4.5f, k_eps);
}

}  // namespace
}  // namespace ombr::pdf
