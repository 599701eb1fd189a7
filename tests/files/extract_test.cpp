#include "tools/extract.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "files/fixtures.h"
#include "tools/file_tools.h"

namespace ombr::files {
namespace {

using ombr::testing::TempDir;
using ombr::testing::ZipMethod;
namespace fx = ombr::testing;

std::string read(const std::string& path, json::Object more = {}) {
  more["path"] = path;
  return read_file(json::Value(std::move(more)), ToolContext{});
}

TEST(DocxScan, ParagraphsRunsAndBreaks) {
  struct Case {
    std::string xml;
    std::string want;
  };
  const Case cases[] = {
      {"<w:p><w:r><w:t>A</w:t></w:r></w:p><w:p><w:r><w:t>B</w:t></w:r></w:p>", "A\nB"},
      {"<w:p><w:r><w:t>A</w:t></w:r></w:p><w:p></w:p><w:p/><w:p><w:r><w:t>B</w:t></w:r></w:p>",
       "A\nB"},
      {"<w:p><w:r><w:t>A</w:t><w:br/><w:t>B</w:t></w:r></w:p>", "A\nB"},
      {"<w:p><w:r><w:t>A</w:t><w:br/><w:br w:type=\"page\"/><w:t>B</w:t></w:r></w:p>", "A\n\nB"},
      // Proofing marks and paragraph properties also begin with "<w:p".
      {"<w:p><w:r><w:t>A</w:t></w:r><w:proofErr w:type=\"spellStart\"/></w:p>"
       "<w:p><w:pPr><w:pStyle w:val=\"x\"/></w:pPr><w:r><w:t xml:space=\"preserve\"> B "
       "</w:t></w:r></w:p>",
       "A\n B "},
      // Tabs and tables begin with "<w:t" but are no text runs; entities stay as written.
      {"<w:tbl><w:tr><w:tc><w:p><w:r><w:t>c1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:tab/>"
       "<w:t>c&amp;2</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
       "c1\nc&amp;2"},
      {"<w:p><w:r><w:t>open", ""},  // a run never closed adds nothing
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(docx_scan(c.xml), c.want) << c.xml;
}

TEST(Docx, EveryZipMethod) {
  TempDir d;
  const std::pair<ZipMethod, const char*> methods[] = {
      {ZipMethod::Stored, "stored"}, {ZipMethod::Deflate, "deflate"}, {ZipMethod::Bzip2, "bzip2"},
      {ZipMethod::Lzma, "lzma"},     {ZipMethod::Xz, "xz"},           {ZipMethod::Zstd, "zstd"},
  };
  std::string body;
  for (int i = 0; i < 200; ++i)  // enough text that every method really compresses
    body += "<w:p><w:r><w:t>Line " + std::to_string(i) + " caf\xC3\xA9</w:t></w:r></w:p>";
  for (auto [method, name] : methods) {
    std::string path = d / (std::string(name) + ".docx");
    fx::write_bytes(path, fx::make_docx(body, method));
    EXPECT_EQ(read(path, {{"offset", 200}}), "Line 199 caf\xC3\xA9") << name;
    EXPECT_EQ(read(path, {{"limit", 2}}), "Line 0 caf\xC3\xA9\nLine 1 caf\xC3\xA9") << name;
  }
}

TEST(Docx, WrittenByAnotherProgram) {
  // A document made by python-docx: paragraphs, a break, a table and markup
  // characters, read back as the model would see it.
  TempDir d;
  std::string path = d / "made.docx";
  std::string script = d / "make.py";
  fx::write_bytes(script,
                  "import sys, docx\n"
                  "d = docx.Document()\n"
                  "d.add_paragraph('First paragraph')\n"
                  "p = d.add_paragraph('Before break')\n"
                  "p.add_run().add_break()\n"
                  "p.add_run('after break')\n"
                  "t = d.add_table(rows=2, cols=2)\n"
                  "for r in range(2):\n"
                  "    for c in range(2):\n"
                  "        t.cell(r, c).text = 'c%d%d' % (r, c)\n"
                  "d.add_paragraph('')\n"
                  "d.add_paragraph('Last & final <tag>')\n"
                  "d.save(sys.argv[1])\n");
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + path + "'").c_str()), 0);
  EXPECT_EQ(read(path),
            "First paragraph\nBefore break\nafter break\nc00\nc01\nc10\nc11\n"
            "Last &amp; final &lt;tag&gt;");
}

TEST(Docx, FailureTexts) {
  TempDir d;
  std::string text = d / "text.docx";
  fx::write_bytes(text, "just some words\n");
  EXPECT_TRUE(read(text).starts_with("Error reading DOCX '" + text + "': ")) << read(text);

  std::string nodoc = d / "nodoc.DOCX";
  fx::write_bytes(nodoc, fx::make_zip({{"word/other.xml", "<x/>"}}, ZipMethod::Deflate));
  EXPECT_EQ(read(nodoc), "Invalid DOCX: missing document.xml in '" + nodoc + "'");

  std::string latin = d / "latin.docx";
  fx::write_bytes(
      latin, fx::make_zip({{"word/document.xml", "<w:p><w:t>caf\xE9</w:t>"}}, ZipMethod::Deflate));
  EXPECT_EQ(read(latin), "Could not decode word/document.xml in '" + latin + "'");

  std::string empty = d / "empty.docx";
  fx::write_bytes(empty, fx::make_docx("<w:p></w:p><w:p><w:r><w:t> </w:t></w:r></w:p>"));
  EXPECT_EQ(read(empty), "[DOCX '" + empty + "' contains no extractable text]");

  std::string missing = d / "missing.docx";
  EXPECT_EQ(read(missing),
            "Error opening '" + missing + "': No such file or directory (os error 2)");
}

TEST(Pdf, PagesInOrder) {
  TempDir d;
  std::string path = d / "two.PDF";
  fx::write_bytes(path, fx::make_pdf({{"First page line one", "First page line two"},
                                      {"Second page (only) line"}}));
  std::string all = read(path);
  auto one = all.find("First page line one");
  auto two = all.find("First page line two");
  auto three = all.find("Second page (only) line");
  ASSERT_NE(one, std::string::npos) << all;
  ASSERT_NE(three, std::string::npos) << all;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_EQ(read(path, {{"limit", 1}}), "First page line one");
}

TEST(Pdf, NoTextAndBrokenFiles) {
  TempDir d;
  std::string scan = d / "scan.pdf";
  fx::write_bytes(scan, fx::make_image_only_pdf());
  EXPECT_EQ(read(scan), "[PDF '" + scan +
                            "' contains no extractable text \u2014 likely a scanned/image PDF. Try "
                            "describing it with a vision model instead.]");
  std::string bad = d / "bad.pdf";
  fx::write_bytes(bad, "not a pdf at all");
  EXPECT_TRUE(read(bad).starts_with("Error extracting text from PDF '" + bad + "': ")) << read(bad);
  EXPECT_EQ(read(d / "none.pdf"), "Error extracting text from PDF '" + d / "none.pdf" +
                                      "': No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ombr::files
