#include "tools/pdf_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "tools/documents.h"
#include "util/utf8.h"

namespace ombr {
namespace pdf {

std::vector<std::string> wrap_text(std::string_view text, size_t width) {
  if (text.empty() || doc::char_count(text) <= width) return {std::string(text)};
  std::vector<std::string> lines;
  std::string current;
  size_t current_chars = 0;
  size_t i = 0;
  while (i < text.size()) {
    // Skip a run of white space, then take the word up to the next one.
    size_t j = i;
    if (is_white_space(utf8_next(text, j))) {
      i = j;
      continue;
    }
    size_t start = i, chars = 0;
    while (i < text.size()) {
      size_t k = i;
      if (is_white_space(utf8_next(text, k))) break;
      i = k;
      ++chars;
    }
    std::string_view word = text.substr(start, i - start);
    if (current.empty()) {
      current = word;
      current_chars = chars;
    } else if (current_chars + 1 + chars <= width) {
      current += ' ';
      current += word;
      current_chars += 1 + chars;
    } else {
      lines.push_back(std::move(current));
      current = word;
      current_chars = chars;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  if (lines.empty()) lines.emplace_back();
  return lines;
}

namespace {

// Removes the markers of a doubled or single marker character in pairs, first
// with the next, left to right: what "find the first pair, remove it, search
// again from the start" comes to. Text kept in front of the cursor never ends
// in the marker's character (else the earlier search would have matched it),
// so no removal can join two halves into a new marker, and one forward pass
// gives the same text.
std::string strip_marker_pairs(std::string_view s, std::string_view marker) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    size_t open = s.find(marker, pos);
    if (open == std::string_view::npos) break;
    size_t close = s.find(marker, open + marker.size());
    if (close == std::string_view::npos) break;
    out.append(s.substr(pos, open - pos));
    out.append(s.substr(open + marker.size(), close - open - marker.size()));
    pos = close + marker.size();
  }
  out.append(s.substr(pos));
  return out;
}

// Links "[text](target)" become their text: repeatedly the first "[", the
// first "](" after it and the first ")" after that are replaced by the text
// between "[" and "](", and the search starts again from the front.
//
// Done in one pass over the original: what lies before the first "[" is final.
// The rest is the kept text of earlier links (`kept`, pieces of the original in
// order, holding no "](" of its own) followed by an untouched suffix starting
// at `rest`. A "](" can only straddle the two where `kept` ends in "]" and the
// suffix starts with "(".
std::string strip_links(std::string_view s) {
  struct Piece {
    size_t begin, end;
  };
  std::string out;
  out.reserve(s.size());
  std::deque<Piece> kept;
  size_t rest = 0;
  auto append = [&](size_t begin, size_t end) { out.append(s.substr(begin, end - begin)); };
  for (;;) {
    // Consume the first "[", emitting what lies before it.
    bool found = false;
    while (!kept.empty() && !found) {
      Piece& p = kept.front();
      size_t at = s.substr(0, p.end).find('[', p.begin);
      append(p.begin, at == std::string_view::npos ? p.end : at);
      if (at == std::string_view::npos) {
        kept.pop_front();
      } else {
        found = true;
        p.begin = at + 1;
        if (p.begin == p.end) kept.pop_front();
      }
    }
    if (!found) {
      size_t open = s.find('[', rest);
      if (open == std::string_view::npos) break;
      append(rest, open);
      rest = open + 1;
    }
    // Now the text after the "[" is kept + s[rest..]. Its first "](":
    bool straddles =
        !kept.empty() && s[kept.back().end - 1] == ']' && rest < s.size() && s[rest] == '(';
    size_t mid = straddles ? rest : s.find("](", rest);
    size_t close = mid == std::string_view::npos ? std::string_view::npos
                                                 : s.find(')', straddles ? rest + 1 : mid + 2);
    if (close == std::string_view::npos) {
      out.push_back('[');  // no link after all: the rest stays as it is
      break;
    }
    // The link's text stays (it may hold the "[" of the next link); the "](",
    // the target and the ")" go.
    if (straddles) {
      if (--kept.back().end == kept.back().begin) kept.pop_back();
    } else if (mid > rest) {
      kept.push_back({rest, mid});
    }
    rest = close + 1;
  }
  for (const Piece& p : kept) append(p.begin, p.end);
  append(std::min(rest, s.size()), s.size());
  return out;
}

}  // namespace

std::string strip_inline_markdown(std::string_view text) {
  std::string s(trim_white_space(text));
  for (std::string_view marker : {"**", "__", "*", "`"}) s = strip_marker_pairs(s, marker);
  s = strip_links(s);
  auto replace_all = [&](std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
      out.append(s, pos, hit - pos);
      out += to;
    }
    out.append(s, pos);
    s = std::move(out);
  };
  replace_all("&amp;", "&");
  replace_all("&lt;", "<");
  replace_all("&gt;", ">");
  return s;
}

std::optional<std::pair<std::string, std::string>> parse_number_prefix(std::string_view line) {
  std::string_view t = trim_white_space_start(line);
  size_t dot = t.find(". ");
  if (dot == std::string_view::npos || dot < 1 || dot > 3) return std::nullopt;
  for (size_t k = 0; k < dot; ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  return std::pair{std::string(t.substr(0, dot + 2)),
                   std::string(trim_white_space(t.substr(dot + 2)))};
}

std::vector<size_t> column_widths(const std::vector<TableRow>& rows, size_t columns) {
  std::vector<size_t> widths(columns, 3);
  for (const auto& row : rows)
    for (size_t c = 0; c < columns && c < row.cells.size(); ++c)
      widths[c] = std::max(widths[c], doc::char_count(row.cells[c]));
  return widths;
}

namespace {

constexpr float k_top = 275;
constexpr float k_left = 22;
constexpr float k_bottom = 20;
constexpr Rgb k_grid_colour{0.35f, 0.35f, 0.35f};
constexpr float k_grid_thickness = 0.4f;

class Layout {
 public:
  Layout(Canvas& canvas, FontRef regular, FontRef bold, FontRef mono)
      : m_canvas(canvas), m_regular(regular), m_bold(bold), m_mono(mono) {}

  void line(std::string_view raw);
  void finish() {
    if (!m_rows.empty()) flush_table();
  }
  LayoutCounts counts() const { return m_counts; }

 private:
  void new_page() {
    m_canvas.add_page();
    ++m_counts.pages;
    m_y = k_top;
  }
  void lower(float d) {
    m_y -= d;
    if (m_y < k_bottom) new_page();
  }
  // Places each wrapped line (empty ones only take their place), counts it and
  // moves down by the advance.
  void flow(std::string_view text, size_t width, float x, float size, FontRef font, float advance) {
    for (const auto& l : wrap_text(text, width)) {
      if (!l.empty()) m_canvas.place_text(l, size, x, m_y, font);
      ++m_counts.lines;
      lower(advance);
    }
  }
  void table_line(std::string_view trimmed);
  void flush_table();
  void rule_line(float x1, float y1, float x2, float y2) {
    m_canvas.stroke_line(x1, y1, x2, y2, k_grid_colour, k_grid_thickness);
  }

  Canvas& m_canvas;
  FontRef m_regular, m_bold, m_mono;
  float m_y = k_top;
  bool m_code = false;
  std::vector<TableRow> m_rows;
  LayoutCounts m_counts;
};

void Layout::line(std::string_view raw) {
  std::string_view left_trimmed = trim_white_space_start(raw);
  std::string_view trimmed = trim_white_space(raw);

  if (!m_code && trimmed.size() >= 2 && trimmed.starts_with('|')) {
    table_line(trimmed);
    return;
  }
  if (!m_rows.empty()) flush_table();

  if (left_trimmed.starts_with("```")) {
    lower(m_code ? 3 : 2);
    m_code = !m_code;
    return;
  }
  if (m_code) {
    flow(raw, 90, k_left, 9.5f, m_mono, 5.5f);
    return;
  }

  struct Heading {
    std::string_view marker;
    float size, gap_before, advance;
    size_t width;
  };
  static constexpr Heading k_headings[] = {{"# ", 22, 5, 11.5f, 40},
                                           {"## ", 17, 4, 9, 52},
                                           {"### ", 13.5f, 3, 7.5f, 65},
                                           {"#### ", 11.5f, 2, 6.5f, 75}};
  for (const auto& h : k_headings) {
    if (!raw.starts_with(h.marker)) continue;
    lower(h.gap_before);
    flow(strip_inline_markdown(raw.substr(h.marker.size())), h.width, k_left, h.size, m_bold,
         h.advance);
    lower(2);
    return;
  }

  if (trimmed == "---" || trimmed == "***" || trimmed == "___" || trimmed == "- - -") {
    lower(3);
    m_canvas.place_text(std::string(71, '-'), 8, k_left, m_y, m_regular);
    lower(5);
    return;
  }
  if (trimmed.empty()) {
    lower(3.5f);
    return;
  }
  if (raw.starts_with("> ")) {
    for (const auto& l : wrap_text(strip_inline_markdown(raw.substr(2)), 76)) {
      m_canvas.place_text(fmt::format("  | {}", l), 10.5f, k_left, m_y, m_regular);
      ++m_counts.lines;
      lower(6);
    }
    return;
  }

  struct Bullet {
    std::string_view marker;
    float x;
    size_t width;
  };
  static constexpr Bullet k_bullets[] = {{"    - ", 30, 70}, {"    * ", 30, 70}, {"  - ", 26, 71},
                                         {"  * ", 26, 71},   {"- ", 22, 73},     {"* ", 22, 73},
                                         {"+ ", 22, 73}};
  for (const auto& b : k_bullets) {
    if (!raw.starts_with(b.marker)) continue;
    m_canvas.place_text("-", 11, b.x, m_y, m_regular);
    flow(strip_inline_markdown(raw.substr(b.marker.size())), b.width, b.x + 5, 11, m_regular, 6);
    return;
  }

  if (auto number = parse_number_prefix(raw)) {
    m_canvas.place_text(number->first, 11, k_left, m_y, m_regular);
    flow(strip_inline_markdown(number->second), 74, 30, 11, m_regular, 6);
    return;
  }

  bool bold = trimmed.size() >= 5 && ((trimmed.starts_with("**") && trimmed.ends_with("**")) ||
                                      (trimmed.starts_with("__") && trimmed.ends_with("__")));
  std::string_view text = bold ? trimmed.substr(2, trimmed.size() - 4) : trimmed;
  flow(strip_inline_markdown(text), 82, k_left, 11, bold ? m_bold : m_regular, 6);
}

void Layout::table_line(std::string_view trimmed) {
  while (trimmed.starts_with('|')) trimmed.remove_prefix(1);
  while (trimmed.ends_with('|')) trimmed.remove_suffix(1);
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    size_t bar = trimmed.find('|', start);
    pieces.push_back(trimmed.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  bool separator = std::ranges::all_of(pieces, [](std::string_view p) {
    return std::ranges::all_of(trim_white_space(p),
                               [](char c) { return c == ' ' || c == '-' || c == ':'; });
  });
  if (separator) {
    if (!m_rows.empty()) m_rows.back().is_header = true;
    return;
  }
  TableRow row;
  for (auto p : pieces) row.cells.push_back(strip_inline_markdown(trim_white_space(p)));
  m_rows.push_back(std::move(row));
}

void Layout::flush_table() {
  size_t columns = 1;
  for (const auto& r : m_rows) columns = std::max(columns, r.cells.size());
  const std::vector<size_t> chars = column_widths(m_rows, columns);
  size_t total = 0;
  for (size_t c : chars) total += c;

  std::vector<float> left(columns), width(columns);
  std::vector<size_t> wrap(columns);
  float edge = k_left;
  for (size_t c = 0; c < columns; ++c) {
    left[c] = edge;
    width[c] = std::max(static_cast<float>(chars[c] * 166) / static_cast<float>(total), 18.0f);
    wrap[c] = static_cast<size_t>(std::trunc((width[c] - 3) * 0.5f));
    edge += width[c];
  }
  const float right = edge;

  lower(3);
  for (const auto& row : m_rows) {
    std::vector<std::vector<std::string>> cells(columns);
    size_t n = 1;
    for (size_t c = 0; c < columns; ++c) {
      cells[c] = wrap_text(c < row.cells.size() ? row.cells[c] : std::string(), wrap[c]);
      n = std::max(n, cells[c].size());
    }
    const float h = static_cast<float>(n) * 5.5f + 4.5f + 2.0f;
    // A row taller than a page still starts at the top and runs past the bottom.
    if (m_y - h < k_bottom) new_page();

    rule_line(k_left, m_y, right, m_y);
    for (size_t c = 0; c < columns; ++c) {
      float baseline = m_y - 4.5f;
      for (const auto& l : cells[c]) {
        if (!l.empty())
          m_canvas.place_text(l, row.is_header ? 10.5f : 10, left[c] + 1.5f, baseline,
                              row.is_header ? m_bold : m_regular);
        baseline -= 5.5f;
      }
    }
    rule_line(k_left, m_y - h, right, m_y - h);
    rule_line(k_left, m_y, k_left, m_y - h);
    for (size_t c = 1; c < columns; ++c) rule_line(left[c], m_y, left[c], m_y - h);
    rule_line(right, m_y, right, m_y - h);

    m_counts.lines += n;
    m_y -= h;
  }
  lower(4);
  m_rows.clear();
}

}  // namespace

Result<LayoutCounts> lay_out(std::string_view content, Canvas& canvas) {
  FontRef regular = TRY(canvas.add_standard_font("Helvetica"));
  FontRef bold = TRY(canvas.add_standard_font("Helvetica-Bold"));
  FontRef mono = TRY(canvas.add_standard_font("Courier"));
  Layout layout(canvas, regular, bold, mono);
  for (std::string_view l : doc::split_lines(content)) layout.line(l);
  layout.finish();
  return layout.counts();
}

}  // namespace pdf

Result<std::string> write_pdf(const std::string& path, std::string_view content,
                              const doc::Saver& save) {
  pdf::Document document("Document");
  auto counts = pdf::lay_out(content, document);
  if (!counts) return fail(fmt::format("PDF font error: {}", counts.error()));
  auto saved = doc::save_with(save, path, document.serialize());
  if (!saved) {
    if (saved.error().stage == doc::SaveStage::Create)
      return fail(fmt::format("Error creating '{}': {}", path, saved.error().text));
    return fail(fmt::format("Error writing PDF '{}': {}", path, saved.error().text));
  }
  return fmt::format("Written PDF '{}' ({} lines, {} page(s))", path, counts->lines, counts->pages);
}

}  // namespace ombr
