/*
 * Collects drawing calls as PDF content operators, one string per page, and turns them into a
 * complete file on request. Fonts are registered first and drawing calls refer to them by the
 * returned id; each call appends to the last page, so a finished page can't be drawn on again.
 * serialize numbers the objects, writes them while noting their byte offsets, and ends with the
 * cross-reference table built from those offsets. It leaves the document unchanged.
 */
#include "tools/pdf_canvas.h"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <ctime>

#include "tools/documents.h"
#include "util/utf8.h"

namespace ombr::pdf {
namespace {

constexpr float k_pt_per_mm = 72.0f / 25.4f;

// PDF numbers have no exponent form; three decimals are far below a printer dot.
std::string num(double v) {
  // The fixed format always contains a point, so trimming zeros stops there at the latest: 12.500
  // becomes 12.5, and 100.000 becomes "100." and then 100. A tiny negative such as -0.0001 ends as
  // "-0" and is written as 0.
  std::string s = fmt::format("{:.3f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

// Converts millimetres to points, 72 to the inch of 25.4 mm: the page width of 210 becomes
// 595.276.
std::string mm(float v) {
  return num(static_cast<double>(v) * 72.0 / 25.4);
}

// A literal string: backslash, parentheses and every byte outside printable
// ASCII escaped, so the text can never end the string or the content stream.
std::string literal(std::string_view bytes) {
  std::string out = "(";
  for (unsigned char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      // Always three octal digits, so a digit that follows in the text can't be read as part of
      // the escape: a line feed before "7" gives \0127.
      out += fmt::format("\\{:03o}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += ')';
  return out;
}

constexpr std::array<std::string_view, 14> k_standard_fonts = {
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",      "ZapfDingbats"};

// WinAnsi bytes 0x80..0x9F and the characters they stand for (0 = unused).
constexpr char16_t k_win_ansi_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string deflate(std::string_view in) {
  // compressBound gives the worst-case size for the buffer; compress2 then overwrites size with
  // the bytes really used, and the string is shortened to that.
  uLongf size = compressBound(in.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(in.data()), in.size(), 6) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

std::string utc_pdf_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string to_win_ansi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = utf8_next(utf8, i);
    if (c == '\t') {
      out += ' ';
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      // control characters draw nothing
    } else if (c < 0x7F || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
    } else {
      char byte = '?';
      // The slot number is the byte's distance from 0x80, so 0x20AC in slot 0 becomes byte 0x80.
      // Without a match the "?" stays.
      for (int k = 0; k < 32; ++k)
        if (k_win_ansi_high[k] != 0 && k_win_ansi_high[k] == c) byte = static_cast<char>(0x80 + k);
      out += byte;
    }
  }
  return out;
}

Document::Document(std::string title) : m_title(std::move(title)) {
  // There is at least one page from the start, which is what makes m_pages.back() valid in the
  // drawing methods.
  m_pages.emplace_back();
}

// The name is later written into the file as it stands, so only exact, case-sensitive matches from
// the list are accepted. Registering a name twice makes two entries with different ids.
Result<FontRef> Document::add_standard_font(std::string_view name) {
  bool known = false;
  for (auto f : k_standard_fonts) known |= f == name;
  if (!known) return fail(fmt::format("'{}' is not a standard font", name));
  m_fonts.emplace_back(name);
  // Ids start at 1, being the size after the insertion; serialize names the font at index f "/F"
  // plus f + 1 to match.
  return FontRef{static_cast<int>(m_fonts.size())};
}

void Document::add_page() {
  m_pages.emplace_back();
}

// The font must come from add_standard_font on this document, as its id goes into the operators
// unchecked. Each BT resets the text position, so Td takes page coordinates and not an offset from
// earlier text.
void Document::place_text(std::string_view text, float size_pt, float x_mm, float y_mm,
                          FontRef font) {
  m_pages.back() += fmt::format("BT /F{} {} Tf {} {} Td {} Tj ET\n", font.id, num(size_pt),
                                mm(x_mm), mm(y_mm), literal(to_win_ansi(text)));
}

void Document::stroke_line(float x1_mm, float y1_mm, float x2_mm, float y2_mm, Rgb colour,
                           float thickness_pt) {
  m_pages.back() +=
      fmt::format("q {} {} {} RG {} w {} {} m {} {} l S Q\n", num(colour.r), num(colour.g),
                  num(colour.b), num(thickness_pt), mm(x1_mm), mm(y1_mm), mm(x2_mm), mm(y2_mm));
}

std::string Document::serialize() const {
  // Objects: 1 catalog, 2 page tree, 3 info, then the fonts, then for each page
  // its layer, the page and its content stream.
  const int first_font = 4;
  // With 3 fonts and 2 pages, the fonts take 4 to 6, the first page's objects 7 to 9 and the
  // second's 10 to 12, so object_count is 7 + 6 - 1 = 12.
  const int first_page = first_font + static_cast<int>(m_fonts.size());
  auto layer_obj = [&](size_t p) { return first_page + 3 * static_cast<int>(p); };
  auto page_obj = [&](size_t p) { return layer_obj(p) + 1; };
  auto content_obj = [&](size_t p) { return layer_obj(p) + 2; };
  const int object_count = first_page + 3 * static_cast<int>(m_pages.size()) - 1;

  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets(object_count + 1, 0);
  // Must run right before an object's body is appended, and once for each id up to object_count,
  // because the table at the end relies on these offsets.
  auto begin = [&](int id) {
    offsets[id] = out.size();
    out += fmt::format("{} 0 obj\n", id);
  };

  // The catalog and page tree come before the objects they point to, so the reference lists are
  // worked out from the numbering in advance.
  std::string layers, kids, fonts;
  for (size_t p = 0; p < m_pages.size(); ++p) {
    layers += fmt::format("{}{} 0 R", p ? " " : "", layer_obj(p));
    kids += fmt::format("{}{} 0 R", p ? " " : "", page_obj(p));
  }
  for (size_t f = 0; f < m_fonts.size(); ++f)
    fonts += fmt::format("/F{} {} 0 R ", f + 1, first_font + static_cast<int>(f));

  begin(1);
  out += fmt::format(
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [{0}] /D << /Order [{0}] >> >> "
      ">>\nendobj\n",
      layers);
  begin(2);
  out += fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>\nendobj\n", kids, m_pages.size());
  begin(3);
  std::string date = utc_pdf_date();
  out +=
      fmt::format("<< /Title {} /Producer (Ombrevia) /CreationDate ({}) /ModDate ({}) >>\nendobj\n",
                  literal(to_win_ansi(m_title)), date, date);
  for (size_t f = 0; f < m_fonts.size(); ++f) {
    begin(first_font + static_cast<int>(f));
    // Symbol and ZapfDingbats have their own built-in encodings.
    bool symbolic = m_fonts[f] == "Symbol" || m_fonts[f] == "ZapfDingbats";
    out += fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{}{} >>\nendobj\n", m_fonts[f],
                       symbolic ? "" : " /Encoding /WinAnsiEncoding");
  }
  const std::string media = fmt::format("[0 0 {} {}]", mm(k_page_width_mm), mm(k_page_height_mm));
  for (size_t p = 0; p < m_pages.size(); ++p) {
    begin(layer_obj(p));
    out += "<< /Type /OCG /Name (text) >>\nendobj\n";
    begin(page_obj(p));
    // Each page lists all the registered fonts, so it doesn't matter whether a font was added
    // before or after the page. /L0 is the same name on every page but leads to that page's own
    // layer.
    out += fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox {} /Resources << /Font << {}>> /Properties << "
        "/L0 {} 0 R >> >> /Contents {} 0 R >>\nendobj\n",
        media, fonts, layer_obj(p), content_obj(p));
    begin(content_obj(p));
    // BDC and EMC enclose the whole page, which puts everything drawn on it in the layer.
    std::string stream = deflate("/OC /L0 BDC\n" + m_pages[p] + "EMC\n");
    out += fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", stream.size());
    out += stream;
    out += "\nendstream\nendobj\n";
  }

  size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", object_count + 1);
  // Cross-reference entries have a fixed length of 20 bytes, so the padding and the space before
  // the newline must stay.
  for (int id = 1; id <= object_count; ++id) out += fmt::format("{:010} 00000 n \n", offsets[id]);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 3 0 R >>\nstartxref\n{}\n%%EOF\n",
                     object_count + 1, xref);
  return out;
}

}  // namespace ombr::pdf
