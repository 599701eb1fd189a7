/*
 * Turns markdown-like text into a Word document and hands the finished bytes to a saver.
 * write_docx drives three steps in order: document_xml translates the content line by line,
 * build_package zips that XML with four constant entries in memory, and save_with stores the
 * result. Inside document_xml each line gets one paragraph kind, and docx_runs splits its text
 * into styled runs. Text reaches the XML through xml_escape, so characters with a meaning in
 * markup cannot break it. Since saving comes last, a package that cannot be built leaves the
 * destination untouched.
 */
#include "tools/docx_writer.h"

#include <fmt/format.h>
#include <zip.h>

#include <ctime>
#include <optional>
#include <vector>

#include "tools/documents.h"
#include "util/utf8.h"

namespace ombr {
namespace docx {

// The PartName values must match the entry names in build_package, with a leading slash added:
// "/word/styles.xml" here is the entry "word/styles.xml". Renaming an entry means changing both
// places and the relationship that points at it.
const std::string_view k_content_types =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
  <Default Extension="xml" ContentType="application/xml"/>
  <Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
  <Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>
</Types>)";

// The Target is resolved from the package root, and it is how a reader finds the main document
// part.
const std::string_view k_package_rels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
</Relationships>)";

// The Target is resolved from the folder of word/document.xml, so "styles.xml" means the entry
// word/styles.xml. Without this relationship the style ids used in the paragraphs would lead
// nowhere.
const std::string_view k_document_rels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>
</Relationships>)";

// document_xml refers to Heading1, Heading2, Heading3 and CodeBlock by styleId, so those ids must
// stay in step with it. w:sz counts half points (22 is 11 pt, 40 is 20 pt) and spacing and indents
// count twentieths of a point (720 is half an inch).
const std::string_view k_styles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
  <w:style w:type="paragraph" w:default="1" w:styleId="Normal">
    <w:name w:val="Normal"/>
    <w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/><w:sz w:val="22"/></w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Heading1">
    <w:name w:val="heading 1"/>
    <w:basedOn w:val="Normal"/>
    <w:next w:val="Normal"/>
    <w:pPr><w:spacing w:before="240" w:after="60"/></w:pPr>
    <w:rPr><w:b/><w:sz w:val="40"/></w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Heading2">
    <w:name w:val="heading 2"/>
    <w:basedOn w:val="Normal"/>
    <w:next w:val="Normal"/>
    <w:pPr><w:spacing w:before="200" w:after="60"/></w:pPr>
    <w:rPr><w:b/><w:sz w:val="32"/></w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Heading3">
    <w:name w:val="heading 3"/>
    <w:basedOn w:val="Normal"/>
    <w:next w:val="Normal"/>
    <w:pPr><w:spacing w:before="160" w:after="60"/></w:pPr>
    <w:rPr><w:b/><w:sz w:val="26"/></w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="CodeBlock">
    <w:name w:val="Code Block"/>
    <w:basedOn w:val="Normal"/>
    <w:pPr><w:ind w:left="720"/><w:spacing w:before="0" w:after="0"/></w:pPr>
    <w:rPr><w:rFonts w:ascii="Courier New" w:hAnsi="Courier New"/><w:sz w:val="20"/></w:rPr>
  </w:style>
</w:styles>)";

namespace {

// An empty paragraph that stands for a blank line and for the gap after a closed code block.
constexpr std::string_view k_spacer = R"(<w:p><w:pPr><w:spacing w:after="60"/></w:pPr></w:p>)";
// A horizontal rule is an empty paragraph with a bottom border; its w:sz counts eighths of a
// point, so 6 draws a 0.75 pt line.
constexpr std::string_view k_rule =
    R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="single" w:sz="6" w:space="1" w:color="auto"/></w:pBdr></w:pPr></w:p>)";
constexpr std::string_view k_code_props =
    R"(<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New"/><w:sz w:val="20"/>)";

// Appends one run with its formatting. xml:space="preserve" keeps spaces at the edges of the text:
// "a **b**" becomes the runs "a " and "b", and without it the space between them could be lost.
void append_run(std::string& out, std::string_view text, bool bold, bool italic, bool code) {
  std::string props;
  if (bold) props += "<w:b/>";
  if (italic) props += "<w:i/>";
  if (code) props += k_code_props;
  if (props.empty())
    out += fmt::format(R"(<w:r><w:t xml:space="preserve">{}</w:t></w:r>)", xml_escape(text));
  else
    out += fmt::format(R"(<w:r><w:rPr>{}</w:rPr><w:t xml:space="preserve">{}</w:t></w:r>)", props,
                       xml_escape(text));
}

// True for one or more ASCII digits followed by a dot and a space: "12. x" stops at i = 2 and
// matches, while "3.5" and ". x" do not.
bool is_numbered(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  return i > 0 && t.substr(i).starts_with(". ");
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    // utf8_next moves i past one character, so the bytes from start to i are that character as it
    // was written and can be copied unchanged.
    char32_t c = utf8_next(text, i);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      default:
        break;
    }
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) continue;
    // A genuine U+FFFD takes three bytes in UTF-8, so a width of one byte tells a decoding failure
    // from a replacement character already in the text.
    if (c == 0xFFFD && i - start == 1)
      out += "\xEF\xBF\xBD";  // a malformed byte
    else
      out.append(text.substr(start, i - start));
  }
  return out;
}

// Walks the line once, gathering text in `current` and emitting a run whenever the style changes.
// "a **b**" gives "a " plain, then "b" bold. The style starts afresh on each line, so emphasis
// never carries over to the next one.
std::string docx_runs(std::string_view line) {
  std::string out, current;
  bool bold = false, italic = false, code = false;
  // Must run before a style flag changes, because the gathered text belongs to the old style.
  // Empty text yields no run, so adjacent markers leave nothing behind.
  auto flush = [&](bool as_code) {
    if (current.empty()) return;
    append_run(out, current, bold, italic, as_code);
    current.clear();
  };
  for (size_t i = 0; i < line.size();) {
    char c = line[i];
    // Inside a code span only the closing backtick has a meaning; stars are kept as text. Bold or
    // italic switched on before the span still applies to it.
    if (code) {
      if (c == '`') {
        flush(true);
        code = false;
      } else {
        current += c;
      }
      ++i;
    } else if (c == '`') {
      flush(false);
      code = true;
      ++i;
    } else if (c == '*') {
      // The whole row of stars is taken as one marker: one toggles italic, two toggle bold, three
      // or more toggle both. The same marker opens and closes a style.
      size_t n = 0;
      while (i < line.size() && line[i] == '*') ++i, ++n;
      flush(false);
      if (n == 1) {
        italic = !italic;
      } else if (n == 2) {
        bold = !bold;
      } else {
        bold = !bold;
        italic = !italic;
      }
    } else {
      current += c;
      ++i;
    }
  }
  // Text after a backtick that was never closed is still emitted, as code.
  flush(code);
  return out;
}

// The order of the tests decides what a line is. Fences come first so that nothing inside a code
// block is read as markup, and rules come before bullets because "- - -" and "* * *" also begin
// like list items.
std::string document_xml(std::string_view content) {
  std::string body;
  bool in_code = false;
  for (std::string_view line : doc::split_lines(content)) {
    std::string_view t = trim_white_space(line);
    // Any line starting with three backticks toggles the block, and whatever follows them on that
    // line is dropped. A block left open runs to the end of the content.
    if (t.starts_with("```")) {
      if (in_code) body += k_spacer;
      in_code = !in_code;
    } else if (in_code) {
      // Uses the untrimmed line, since indentation matters in code, and bypasses docx_runs so that
      // stars and backticks stay literal.
      body += fmt::format(
          R"(<w:p><w:pPr><w:pStyle w:val="CodeBlock"/></w:pPr><w:r><w:t xml:space="preserve">{}</w:t></w:r></w:p>)",
          xml_escape(line));
    } else if (t.empty()) {
      body += k_spacer;
    } else if (const char* style = t.starts_with("###### ") || t.starts_with("##### ") ||
                                           t.starts_with("#### ") || t.starts_with("### ")
                                       ? "Heading3"
                                   : t.starts_with("## ") ? "Heading2"
                                   : t.starts_with("# ")  ? "Heading1"
                                                          : nullptr) {
      // Skips the marker up to its first space: for "### Title" the space is at 3 and the text
      // starts at 4. Levels four to six share the Heading3 style.
      std::string_view text = t.substr(t.find(' ') + 1);
      body += fmt::format(R"(<w:p><w:pPr><w:pStyle w:val="{}"/></w:pPr>{}</w:p>)", style,
                          docx_runs(text));
    } else if (t == "---" || t == "***" || t == "___" || t == "- - -" || t == "* * *") {
      body += k_rule;
    } else if (t.starts_with('>')) {
      std::string_view rest = t.substr(1);
      while (rest.starts_with(' ')) rest.remove_prefix(1);
      body += fmt::format(R"(<w:p><w:pPr><w:ind w:left="720"/></w:pPr>{}</w:p>)", docx_runs(rest));
    } else if (t.starts_with("- ") || t.starts_with("* ") || t.starts_with("+ ")) {
      // The hanging indent starts the first line at 720 - 360 = 360 and wrapped lines at 720. The
      // bullet is ordinary text, so the package needs no numbering part.
      body += fmt::format(
          R"(<w:p><w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr><w:r><w:t xml:space="preserve">{}   </w:t></w:r>{}</w:p>)",
          xml_escape("\u2022"), docx_runs(t.substr(2)));
    } else if (is_numbered(t)) {
      // The typed number stays in the text, so items keep the numbers they were given and are
      // never recounted.
      body += fmt::format(R"(<w:p><w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr>{}</w:p>)",
                          docx_runs(t));
    } else {
      body += fmt::format("<w:p>{}</w:p>", docx_runs(t));
    }
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
      "<w:body>{}<w:sectPr/></w:body>\n</w:document>",
      body);
}

namespace {

struct DosTime {
  zip_uint16_t time, date;
};

// Packs the current UTC time into the two 16-bit ZIP fields. Seconds are halved to fit five bits,
// so 13:45:30 becomes 26624 + 1440 + 15 = 28079. Months are counted from 0 in tm but from 1 in
// ZIP, hence the + 1.
DosTime dos_time_utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  if (tm.tm_year < 80) tm = std::tm{.tm_mday = 1, .tm_year = 80};  // ZIP times start in 1980
  return {
      static_cast<zip_uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
      static_cast<zip_uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

// Builds the container in memory; nullopt when any step failed.
std::optional<std::string> build_package(const std::string& document) {
  const DosTime stamp = dos_time_utc_now();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return std::nullopt;
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    // A failed open does not take over the source, so it is freed here.
    zip_source_free(buffer);
    return std::nullopt;
  }
  // The archive owns the first reference and releases it when closed or discarded; this second one
  // is ours and needs its own zip_source_free on each later path.
  zip_source_keep(buffer);  // read the finished bytes back after zip_close

  const std::pair<const char*, std::string_view> entries[] = {
      {"[Content_Types].xml", k_content_types},
      {"_rels/.rels", k_package_rels},
      {"word/_rels/document.xml.rels", k_document_rels},
      {"word/styles.xml", k_styles},
      {"word/document.xml", document},
  };
  bool ok = true;
  // Every entry is attempted even after a failure; the outcome is one verdict.
  for (const auto& [name, bytes] : entries) {
    // The final 0 tells libzip not to free the bytes. They are not copied either and are read only
    // during zip_close, so `document` and the constants must live until then.
    zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    zip_int64_t index = data ? zip_file_add(archive, name, data, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds.
      if (data) zip_source_free(data);
      ok = false;
      continue;
    }
    auto i = static_cast<zip_uint64_t>(index);
    ok &= zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 6) == 0;
    ok &= zip_file_set_dostime(archive, i, stamp.time, stamp.date, 0) == 0;
  }
  if (!ok || zip_close(archive) != 0) {
    zip_discard(archive);  // zip_close frees the archive only when it succeeds
    zip_source_free(buffer);
    return std::nullopt;
  }

  std::string out;
  zip_stat_t st;
  bool read_ok = zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
                 zip_source_open(buffer) == 0;
  if (read_ok) {
    out.resize(st.size);
    // A short read counts as failure, so a partial package is never returned.
    read_ok = zip_source_read(buffer, out.data(), st.size) == static_cast<zip_int64_t>(st.size);
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  if (!read_ok) return std::nullopt;
  return out;
}

}  // namespace
}  // namespace docx

Result<std::string> write_docx(const std::string& path, std::string_view content,
                               const doc::Saver& save) {
  auto package = docx::build_package(docx::document_xml(content));
  if (!package) return fail(fmt::format("Error writing DOCX '{}'", path));
  auto saved = doc::save_with(save, path, *package);
  if (!saved) {
    // Only a failure to create the file passes on the system's error text; a later one gives the
    // same message as a package that could not be built.
    if (saved.error().stage == doc::SaveStage::Create)
      return fail(fmt::format("Error creating '{}': {}", path, saved.error().text));
    return fail(fmt::format("Error writing DOCX '{}'", path));
  }
  return fmt::format("Written DOCX '{}' ({} chars)", path, content.size());
}

}  // namespace ombr
