#pragma once
// The PDF writer's layout: a markdown-like text read line by line, each line
// put in one class and drawn with that class's font, size, position and wrap
// width, moving one cursor down A4 pages; consecutive table lines become a
// ruled grid. write_pdf (documents.h) lays out onto a Document and saves it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/pdf_canvas.h"
#include "util/result.h"

namespace ombr::pdf {

// Greedy wrap by characters (not glyph widths); never empty. A text that fits
// comes back unchanged; a longer one is re-flowed at white space, and a word
// longer than the width stands alone, uncut.
std::vector<std::string> wrap_text(std::string_view text, size_t width);

// Removes paired "**", "__", "*" and "`" markers, turns [text](target) into
// text and decodes &amp;, &lt; and &gt;.
std::string strip_inline_markdown(std::string_view text);

// "12. rest" -> ("12. ", "rest"): one to three digits, ". ", after leading white space.
std::optional<std::pair<std::string, std::string>> parse_number_prefix(std::string_view line);

struct TableRow {
  bool is_header = false;
  std::vector<std::string> cells;
};

// Per column, the longest cell in characters over all rows, at least 3.
std::vector<size_t> column_widths(const std::vector<TableRow>& rows, size_t columns);

struct LayoutCounts {
  uint64_t lines = 0;
  uint64_t pages = 1;
};

// Registers Helvetica, Helvetica-Bold and Courier on the canvas (whose first
// page must be current) and draws the content. Fails only with a font
// registration's error text.
Result<LayoutCounts> lay_out(std::string_view content, Canvas& canvas);

}  // namespace ombr::pdf
