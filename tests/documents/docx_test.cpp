/*
 * Checks the DOCX writer from the inside out: single runs, escaping, the XML of a body line by
 * line, then whole files. The helpers at the top build the expected XML for one kind of paragraph,
 * so the case tables state what a line becomes and leave the markup to them. The file tests write
 * one shared fixture and read it back with unzip, Python's zipfile, the python-docx library and
 * the program's own reader, which must agree on the paragraphs though they present them
 * differently.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "documents/support.h"
#include "tools/documents.h"
#include "tools/docx_writer.h"
#include "tools/extract.h"

namespace ombr {
namespace {

using doctest_support::quote;
using doctest_support::run;
using doctest_support::TempDir;

// What lies between <w:body> and <w:sectPr/>.
std::string body_of(std::string_view content) {
  std::string xml = docx::document_xml(content);
  // The 8 is the length of "<w:body>". An empty document has <w:sectPr/> right behind it, so the
  // result is an empty string.
  auto start = xml.find("<w:body>") + 8;
  return xml.substr(start, xml.find("<w:sectPr/>") - start);
}

// The text goes in as it is, so callers pass it already escaped, as in "a &amp;lt; b".
// xml:space="preserve" is part of the expectation because runs such as "a " carry blanks at their
// ends that XML readers may otherwise drop.
std::string run_xml(std::string_view text, std::string_view props = "") {
  if (props.empty())
    return "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
  return "<w:r><w:rPr>" + std::string(props) + "</w:rPr><w:t xml:space=\"preserve\">" +
         std::string(text) + "</w:t></w:r>";
}

// Font sizes are given in half points, so 20 is 10 pt.
const std::string k_code =
    R"(<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New"/><w:sz w:val="20"/>)";
// Spacing is in twentieths of a point: 60 leaves 3 pt after the empty paragraph.
const std::string k_spacer = R"(<w:p><w:pPr><w:spacing w:after="60"/></w:pPr></w:p>)";
// A rule is an empty paragraph with a bottom border. Border widths are in eighths of a point, so 6
// is 0.75 pt.
const std::string k_rule =
    R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="single" w:sz="6" w:space="1" w:color="auto"/></w:pBdr></w:pPr></w:p>)";

std::string para(std::string_view runs) {
  return "<w:p>" + std::string(runs) + "</w:p>";
}
// The style is referred to by its id, "Heading1", which styles.xml maps to the name "Heading 1"
// that the read-back test sees.
std::string heading(int level, std::string_view runs) {
  return "<w:p><w:pPr><w:pStyle w:val=\"Heading" + std::to_string(level) + "\"/></w:pPr>" +
         std::string(runs) + "</w:p>";
}
std::string quote_p(std::string_view runs) {
  return R"(<w:p><w:pPr><w:ind w:left="720"/></w:pPr>)" + std::string(runs) + "</w:p>";
}
// The bullet is ordinary text in a run of its own, not a Word list, so it turns up in extracted
// text as well. The left indent of 720 with 360 hanging starts the first line at 360 twentieths of
// a point, a quarter of an inch.
std::string bullet(std::string_view runs) {
  return R"(<w:p><w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr>)" + run_xml("\u2022   ") +
         std::string(runs) + "</w:p>";
}
// The number stays in the runs as typed, so nothing renumbers the items.
std::string numbered(std::string_view runs) {
  return R"(<w:p><w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr>)" + std::string(runs) +
         "</w:p>";
}
std::string code_line(std::string_view text) {
  return R"(<w:p><w:pPr><w:pStyle w:val="CodeBlock"/></w:pPr>)" + run_xml(text) + "</w:p>";
}

// A marker switches its style on or off, and one left open holds to the end of the line: "x
// **rest" gives a plain "x " and a bold "rest". Stretches without characters give no run, so "**"
// yields nothing. Between backticks a star is plain text, but bold opened earlier still applies
// and its tag comes before the font. Underscores are not markers here.
TEST(DocxRuns, InlineMarkers) {
  struct Case {
    std::string_view line;
    std::string runs;
  } cases[] = {
      {"a **bold** b", run_xml("a ") + run_xml("bold", "<w:b/>") + run_xml(" b")},
      {"***both***", run_xml("both", "<w:b/><w:i/>")},
      {"*it* x", run_xml("it", "<w:i/>") + run_xml(" x")},
      {"x **rest", run_xml("x ") + run_xml("rest", "<w:b/>")},
      {"_under_ scores", run_xml("_under_ scores")},
      {"a `x*y` b", run_xml("a ") + run_xml("x*y", k_code) + run_xml(" b")},
      {"see `open", run_xml("see ") + run_xml("open", k_code)},
      {"**bold `code`**", run_xml("bold ", "<w:b/>") + run_xml("code", "<w:b/>" + k_code)},
      {"**", ""},
      {"", ""},
      {"a & \"b\" <c> 'd'", run_xml("a &amp; &quot;b&quot; &lt;c&gt; 'd'")},
  };
  for (const auto& c : cases) EXPECT_EQ(docx::docx_runs(c.line), c.runs) << c.line;
}

// The string with the NUL is built with an explicit length, since a plain C string would end
// there. Its 12 bytes are eleven characters and the literal's own closing NUL, which is dropped
// like the first.
TEST(DocxEscape, EscapesMarkupAndDropsForbiddenControls) {
  EXPECT_EQ(docx::xml_escape("&<>\"'"), "&amp;&lt;&gt;&quot;'");
  // NUL, BEL, ESC and U+FFFF cannot appear in XML 1.0 at all; tab stays.
  EXPECT_EQ(docx::xml_escape(std::string("a\0b\x07"
                                         "c\x1b\td\xEF\xBF\xBF",
                                         12)),
            "abc\td");
  EXPECT_EQ(docx::xml_escape("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC");
  // A byte that is not valid UTF-8 becomes U+FFFD, the bytes EF BF BD, and the text around it is
  // kept.
  EXPECT_EQ(docx::xml_escape("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
  // A surrogate or an overlong form is no character either: copied through it
  // would leave XML that no reader opens.
  EXPECT_EQ(docx::xml_escape("s\xED\xA0\x80"), "s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // C0 BC is an overlong "<". Its two bytes give one U+FFFD each, so it turns into neither "<" nor
  // an entity.
  EXPECT_EQ(docx::xml_escape("o\xC0\xBC"), "o\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The order of the tests matters: "* * *" would also pass as a bullet, so rules are recognised
// first. Levels four to six share Heading3, and seven signs make a plain paragraph. After "#" one
// blank is consumed and further ones stay, while a quote drops them all. "1." has no blank behind
// it and is no item. An empty content gives nothing, but a line of blanks gives a spacer.
TEST(DocxBody, LineClasses) {
  struct Case {
    std::string_view content;
    std::string body;
  } cases[] = {
      {"", ""},
      {"# Title", heading(1, run_xml("Title"))},
      {"## Sub", heading(2, run_xml("Sub"))},
      {"#### Deep", heading(3, run_xml("Deep"))},
      {"###### Deep", heading(3, run_xml("Deep"))},
      {"####### Deep", para(run_xml("####### Deep"))},
      {"#Deep", para(run_xml("#Deep"))},
      {"  #  Spaced ##", heading(1, run_xml(" Spaced ##"))},
      {"***", k_rule},
      {"* * *", k_rule},
      {"---", k_rule},
      {"----", para(run_xml("----"))},
      {">word", quote_p(run_xml("word"))},
      {">    word", quote_p(run_xml("word"))},
      {">", quote_p("")},
      {"- item", bullet(run_xml("item"))},
      {"* item", bullet(run_xml("item"))},
      {"   + item", bullet(run_xml("item"))},
      {"12. step", numbered(run_xml("12. step"))},
      {"1.2 x", para(run_xml("1.2 x"))},
      {"1) x", para(run_xml("1) x"))},
      {"1.", para(run_xml("1."))},
      {"**", para("")},
      {"  \t ", k_spacer},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of(c.content), c.body) << c.content;
}

// The word behind the opening fence is dropped, and line classes are off until the block closes,
// so "- not a bullet" comes out as code.
TEST(DocxBody, CodeBlocks) {
  // The opening fence gives nothing, the closing one a spacer; inside, lines
  // keep their indentation, are escaped, and an empty line is a code line.
  EXPECT_EQ(
      body_of("```cpp\n    if (a < b)\n\n```\n# after"),
      code_line("    if (a &lt; b)") + code_line("") + k_spacer + heading(1, run_xml("after")));
  // A block never closed ends with the document, without a spacer.
  EXPECT_EQ(body_of("```\n- not a bullet"), code_line("- not a bullet"));
}

TEST(DocxBody, CrLfGivesTheSameDocument) {
  // The code line "x  " ends in blanks that belong to it, so the carriage return has to go without
  // being mistaken for one more of them.
  const char* lf = "# A\n\n- b\n```\nx  \n```\n";
  const char* crlf = "# A\r\n\r\n- b\r\n```\r\nx  \r\n```\r\n";
  EXPECT_EQ(docx::document_xml(crlf), docx::document_xml(lf));
  // Pins the complete envelope, including the tags that body_of() searches for.
  EXPECT_EQ(docx::document_xml(""),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
            "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n<w:body><w:"
            "sectPr/></w:body>\n</w:document>");
}

// Has a line for each class the writer knows, and control characters that must vanish. Two tests
// compare against it, so a changed line needs new expectations in both.
const char* k_fixture =
    "# Report\n"
    "Intro with **bold** and *italic* and `code` & \"quotes\".\n"
    "\n"
    "## Section\n"
    "- first\n"
    "* second\n"
    "1. numbered\n"
    "> quoted\n"
    "---\n"
    "```\n"
    "  int x = 1 < 2;\n"
    "```\n"
    "### Small\n"
    "Bell\x07 and control\x01 text\n";

TEST(DocxFile, ReadsBackInOtherPrograms) {
  TempDir dir;
  std::string path = dir.file("report.docx");
  // The count is the input's bytes, including the control characters that never reach the XML.
  EXPECT_EQ(write_docx(path, k_fixture),
            "Written DOCX '" + path + "' (" + std::to_string(strlen(k_fixture)) + " chars)");

  auto test = run("unzip -t " + quote(path));
  EXPECT_EQ(test.status, 0) << test.out;
  EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;

  // Entry order, sizes, method, one shared time, no comment.
  auto zip = run("/usr/bin/python3 -c " + quote(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(repr(z.comment))
for i in z.infolist():
    print(i.filename, i.file_size, i.compress_type, i.date_time)
)") + " " + quote(path));
  ASSERT_EQ(zip.status, 0) << zip.out;
  std::istringstream lines(zip.out);
  std::string comment;
  std::getline(lines, comment);
  EXPECT_EQ(comment, "b''");
  // The first four parts are constant, so their exact sizes are pinned, and editing one means a
  // new number here. The 0 marks a size that depends on the content and is not compared.
  const std::pair<std::string, size_t> fixed[] = {{"[Content_Types].xml", 570},
                                                  {"_rels/.rels", 302},
                                                  {"word/_rels/document.xml.rels", 287},
                                                  {"word/styles.xml", 1428},
                                                  {"word/document.xml", 0}};
  std::string first_time;
  for (const auto& [name, size] : fixed) {
    std::string got_name, time;
    size_t got_size = 0;
    int method = 0;
    // The time is printed as a tuple with blanks inside, so it cannot be read with >>; getline
    // takes the rest of the line whole.
    lines >> got_name >> got_size >> method;
    std::getline(lines, time);
    EXPECT_EQ(got_name, name);
    if (size) {
      EXPECT_EQ(got_size, size) << name;
    }
    // Method 8 is deflate.
    EXPECT_EQ(method, 8) << name;
    if (first_time.empty()) first_time = time;
    EXPECT_EQ(time, first_time);
  }

  auto read = run("/usr/bin/python3 -c " + quote(R"(
import sys, docx
d = docx.Document(sys.argv[1])
for p in d.paragraphs:
    bold = ','.join(r.text for r in p.runs if r.bold)
    print(f'{p.style.name}|{p.text}|{bold}')
)") + " " + quote(path));
  ASSERT_EQ(read.status, 0) << read.out;
  // The three "Normal||" lines are the blank line, the rule and the spacer of the closing fence.
  // The last column lists bold text alone, so the italic and code runs leave no trace there.
  EXPECT_EQ(read.out,
            "Heading 1|Report|\n"
            "Normal|Intro with bold and italic and code & \"quotes\".|bold\n"
            "Normal||\n"
            "Heading 2|Section|\n"
            "Normal|\u2022   first|\n"
            "Normal|\u2022   second|\n"
            "Normal|1. numbered|\n"
            "Normal|quoted|\n"
            "Normal||\n"
            "Code Block|  int x = 1 < 2;|\n"
            "Normal||\n"
            "Heading 3|Small|\n"
            "Normal|Bell and control text|\n");
}

TEST(DocxFile, ReportsBytesAndReplacesExisting) {
  TempDir dir;
  std::string path = dir.file("x.docx");
  // The old file is far larger than the new document, so writing over it without cutting it off
  // would leave a tail. The listing further down shows that no helper file stays behind.
  doctest_support::write_file(path, std::string(100000, 'x'));
  // Three two-byte characters count six.
  EXPECT_EQ(write_docx(path, "\xC3\xA9\xC3\xA9\xC3\xA9"), "Written DOCX '" + path + "' (6 chars)");
  EXPECT_EQ(run("unzip -t " + quote(path)).status, 0);
  EXPECT_EQ(doctest_support::listing(dir.path()), std::vector<std::string>{"x.docx"});
}

TEST(DocxFile, CreationFailures) {
  TempDir dir;
  std::string missing = dir.file("no/such/out.docx");
  // The missing folders are not created on the way to the error.
  EXPECT_EQ(write_docx(missing, "x"),
            fail("Error creating '" + missing + "': No such file or directory (os error 2)"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
  // A folder in the way is not replaced, and nothing is left beside it.
  std::filesystem::create_directory(dir.file("d.docx"));
  EXPECT_EQ(write_docx(dir.file("d.docx"), "x"),
            fail("Error creating '" + dir.file("d.docx") + "': Is a directory (os error 21)"));
  EXPECT_EQ(doctest_support::listing(dir.path()), std::vector<std::string>{"d.docx"});
}

}  // namespace
}  // namespace ombr

namespace ombr {
namespace {

TEST(DocxFile, ReadsBackThroughOurOwnReader) {
  TempDir dir;
  std::string path = dir.file("report.docx");
  ASSERT_TRUE(write_docx(path, k_fixture).has_value());
  // Unlike python-docx, this reader gives no line for paragraphs without text: the fixture's
  // thirteen paragraphs come back as ten lines.
  auto text = files::docx_text(path);
  ASSERT_TRUE(text.has_value());
  // The reader copies the runs' characters as they stand, entities included.
  EXPECT_EQ(*text,
            "Report\n"
            "Intro with bold and italic and code &amp; &quot;quotes&quot;.\n"
            "Section\n"
            "\u2022   first\n"
            "\u2022   second\n"
            "1. numbered\n"
            "quoted\n"
            "  int x = 1 &lt; 2;\n"
            "Small\n"
            "Bell and control text");
}

}  // namespace
}  // namespace ombr
