#include "tools/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "files/fixtures.h"
#include "support/bombs.h"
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

// A ZIP archive of one entry whose data is already compressed, with whatever
// uncompressed size its headers claim.
std::string zip_entry(std::string_view name, uint16_t method, std::string_view data, uint32_t crc,
                      uint32_t claimed_size) {
  std::string out;
  auto le16 = [&](uint32_t v) { out += {char(v & 0xff), char((v >> 8) & 0xff)}; };
  auto le32 = [&](uint32_t v) {
    le16(v & 0xffff);
    le16(v >> 16);
  };
  auto fields = [&] {  // version needed .. sizes, shared by both headers
    le16(20), le16(0), le16(method), le16(0), le16(0x21);
    le32(crc), le32(uint32_t(data.size())), le32(claimed_size);
    le16(uint32_t(name.size())), le16(0);
  };
  le32(0x04034b50), fields();
  out += name;
  out += data;
  size_t central = out.size();
  le32(0x02014b50), le16(20), fields();
  le16(0), le16(0), le16(0), le32(0), le32(0);
  out += name;
  size_t central_size = out.size() - central;
  le32(0x06054b50), le16(0), le16(0), le16(1), le16(1);
  le32(uint32_t(central_size)), le32(uint32_t(central)), le16(0);
  return out;
}

// Sets the uncompressed size that the first local and central headers claim.
std::string claim_size(std::string zip, uint32_t size) {
  auto patch = [&](size_t at) {
    for (int k = 0; k < 4; ++k) zip[at + k] = char((size >> (8 * k)) & 0xff);
  };
  patch(22);
  patch(zip.find("PK\x01\x02") + 24);
  return zip;
}

TEST(Docx, DocumentPartIsReadInPiecesUpToACap) {
  // word/document.xml is read piece by piece whatever size it claims, and
  // refused past the cap. The extractor runs under the address space given here,
  // far less than what the old whole read (or a reservation of the claimed size)
  // took.
  TempDir d;
  const std::string run = "<w:p><w:r><w:t>" + std::string(65000, 'a') + "</w:t></w:r></w:p>";
  auto bomb = ombr::test::deflate_repeated(run, 16384);  // about 1 GiB inflated
  std::string small = "<w:p><w:r><w:t>small</w:t></w:r></w:p>";
  // An LZMA entry whose header asks for a 4 GiB dictionary: the decoder reserves
  // it at once, which only the extractor's address-space limit refuses.
  std::string greedy_lzma = fx::make_zip({{"word/document.xml", small}}, ZipMethod::Lzma);
  size_t props = greedy_lzma.find("word/document.xml") + 17 + 4;  // after the LZMA version
  for (int k = 1; k <= 4; ++k) greedy_lzma[props + k] = '\xff';
  std::string big_bzip2;
  for (int i = 0; i < 3000; ++i) big_bzip2 += run.substr(0, 1000) + "</w:t></w:r></w:p>";
  struct Case {
    std::string name, zip;
    uint64_t cap;
    std::string want;  // after "'{path}': ", or the whole text
  } cases[] = {
      {"deflate-bomb", zip_entry("word/document.xml", 8, bomb.bytes, bomb.crc, 0xfffffff0u),
       16u << 20, "word/document.xml inflates to more than 16 MiB; larger documents are not read"},
      {"bzip2-claims-4g",
       claim_size(fx::make_zip({{"word/document.xml", big_bzip2}}, ZipMethod::Bzip2), 0xfffffff0u),
       1u << 20, "word/document.xml inflates to more than 1 MiB; larger documents are not read"},
      {"small-claims-4g",
       claim_size(fx::make_zip({{"word/document.xml", small}}, ZipMethod::Deflate), 0xfffffff0u),
       1u << 20, "not decoded"},  // sizes that lie make a damaged archive
      {"lzma-dictionary-4g", greedy_lzma, 1u << 20, "not decoded"},
  };
  for (auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    if (c.name == "lzma-dictionary-4g") continue;  // the extractor has no address-space limit
#endif
    std::string path = d / (c.name + ".docx");
    fx::write_bytes(path, c.zip);
    ExtractLimits limits;
    limits.address_space = 256u << 20;
    limits.docx_document = c.cap;
    auto got = ombr::test::run_with_memory_cap(64u << 20, [&] {
      auto text = docx_text(path, limits);
      if (text) return *text;
      if (text.error().kind == DocxError::Decode) return std::string("not decoded");
      return text.error().detail;
    });
    ASSERT_TRUE(got.text) << c.name << ": " << got.how;
    EXPECT_EQ(*got.text, c.want) << c.name;
  }
  // The tool's text for a document past the cap, with the default limits.
  std::string path = d / "deflate-bomb.docx";
  EXPECT_EQ(read(path), "Error reading DOCX '" + path +
                            "': word/document.xml inflates to more than 128 MiB; larger documents "
                            "are not read");
}

TEST(Extractor, LimitsAndFailures) {
  // The extractor's limits, a missing or broken extractor program: each ends in
  // a description that the tool puts in its error text.
  TempDir d;
  std::string pdf = d / "doc.pdf";
  fx::write_bytes(pdf, fx::make_pdf({{"Some text on the page"}}));
  std::string docx = d / "doc.docx";
  auto bomb = ombr::test::deflate_repeated(std::string(1 << 16, 'x'), 16384);
  fx::write_bytes(docx, zip_entry("word/document.xml", 8, bomb.bytes, bomb.crc, 1u << 30));
  auto script = [&](std::string name, std::string body) {
    std::string p = d / name;
    fx::write_bytes(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0700);
    return p;
  };
  struct Case {
    std::string name, path;
    ExtractLimits limits;
    std::string want;
  } cases[] = {
      {"slow",
       pdf,
       {.helper = script("slow", "echo $$ > " + d / "slow.pid" + "; exec sleep 30"),
        .time_limit = std::chrono::milliseconds(300)},
       "the document took longer than 300 ms to read; its reading was stopped"},
      {"memory",
       docx,
       {.address_space = 256u << 20, .docx_document = 4ull << 30},
       "the document needs more than 256 MiB of memory to read"},
      {"text",
       pdf,
       {.text = 10},
       "the document's text is larger than 10 bytes; larger texts are not read"},
      {"missing",
       pdf,
       {.helper = d / "none"},
       "the text extractor " + d / "none" +
           " could not be started: No such file or directory (os error 2)"},
      {"crash",
       pdf,
       {.helper = script("crash", "kill -SEGV $$")},
       "the text extractor failed on this document (signal 11)"},
      {"silent",
       pdf,
       {.helper = script("silent", "exit 0")},
       "the text extractor failed (exit status 0)"},
  };
  for (auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    if (c.name == "memory") continue;  // the extractor has no address-space limit there
#endif
    std::string got = c.path == pdf ? pdf_text(c.path, c.limits).error()
                                    : docx_text(c.path, c.limits).error().detail;
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The slow one was killed and reaped, not waited for.
  pid_t slow = std::stoi(ombr::test::read_bytes(d / "slow.pid"));
  EXPECT_EQ(::kill(slow, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(Extractor, ReadsTheOpenedFileNotThePath) {
  // The descriptor forms read the file the caller opened, even once its name
  // leads elsewhere; the descriptor stays the caller's.
  TempDir d;
  std::string pdf = d / "doc.pdf";
  std::string docx = d / "doc.docx";
  fx::write_bytes(pdf, fx::make_pdf({{"The first PDF"}}));
  fx::write_bytes(docx, fx::make_docx("<w:p><w:r><w:t>The first DOCX</w:t></w:r></w:p>"));
  int pdf_fd = ::open(pdf.c_str(), O_RDONLY | O_CLOEXEC);
  int docx_fd = ::open(docx.c_str(), O_RDONLY | O_CLOEXEC);
  fx::write_bytes(d / "other", "replaced");
  ASSERT_EQ(::rename((d / "other").c_str(), pdf.c_str()), 0);
  ASSERT_EQ(::unlink(docx.c_str()), 0);
  EXPECT_TRUE(pdf_text_fd(pdf_fd).value_or("failed").starts_with("The first PDF\n"));
  EXPECT_EQ(docx_text_fd(docx_fd).value_or("failed"), "The first DOCX");
  EXPECT_EQ(docx_text_fd(docx_fd).value_or("failed"), "The first DOCX");  // read again
  EXPECT_EQ(::close(pdf_fd), 0);
  EXPECT_EQ(::close(docx_fd), 0);

  int dir_fd = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(pdf_text_fd(dir_fd).error(), "Is a directory (os error 21)");
  ::close(dir_fd);
}

}  // namespace
}  // namespace ombr::files
