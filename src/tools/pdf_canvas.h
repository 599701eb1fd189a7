#pragma once
// What the PDF layout draws on: A4 pages, each with one optional-content layer
// named "text", the standard fonts by name, text at millimetre positions and
// straight lines. Document is the real file; tests record the calls instead.
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ombr::pdf {

struct FontRef {
  int id = -1;
};

struct Rgb {
  float r = 0, g = 0, b = 0;
};

constexpr float k_page_width_mm = 210;
constexpr float k_page_height_mm = 297;

// Positions are millimetres from the page's bottom-left corner, y upwards; a
// text position is the left end of its baseline. Sizes are points.
class Canvas {
 public:
  virtual ~Canvas() = default;
  // A standard font by its PostScript name ("Helvetica"), not embedded.
  virtual Result<FontRef> add_standard_font(std::string_view name) = 0;
  // A new A4 page with its "text" layer; it becomes the current page.
  virtual void add_page() = 0;
  // Text is UTF-8.
  virtual void place_text(std::string_view text, float size_pt, float x_mm, float y_mm,
                          FontRef font) = 0;
  virtual void stroke_line(float x1_mm, float y1_mm, float x2_mm, float y2_mm, Rgb colour,
                           float thickness_pt) = 0;
};

// A PDF document built in memory; created with its first page current.
class Document final : public Canvas {
 public:
  explicit Document(std::string title);

  Result<FontRef> add_standard_font(std::string_view name) override;
  void add_page() override;
  void place_text(std::string_view text, float size_pt, float x_mm, float y_mm,
                  FontRef font) override;
  void stroke_line(float x1_mm, float y1_mm, float x2_mm, float y2_mm, Rgb colour,
                   float thickness_pt) override;

  size_t page_count() const { return m_pages.size(); }
  // The whole file: PDF 1.5, content streams deflated.
  std::string serialize() const;

 private:
  std::string m_title;
  std::vector<std::string> m_fonts;  // names, in registration order
  std::vector<std::string> m_pages;  // each page's content operators
};

// The standard fonts can only show WinAnsi characters: tab becomes a space,
// other control characters are dropped, and every other character outside
// WinAnsi is shown as "?".
std::string to_win_ansi(std::string_view utf8);

}  // namespace ombr::pdf
