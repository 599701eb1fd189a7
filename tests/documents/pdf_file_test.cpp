/*
 * Writes PDF files and has independent programs read them: qpdf for structure, pdffonts, pdfinfo
 * and pdftotext for fonts, page size and text. One large document covers the normal path over two
 * pages; the other tests deal with characters the fonts cannot show, paths that cannot be created
 * and files already there. The command line tools must be installed, since their output is
 * compared as text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/support.h"
#include "tools/documents.h"
#include "tools/pdf_canvas.h"

namespace ombr {
namespace {

using doctest_support::quote;
using doctest_support::run;
using doctest_support::TempDir;

// The final "-" sends the text to standard output, where run() collects it. A failed exit status
// is recorded but does not stop the test.
std::string pdftotext(const std::string& path) {
  auto r = run("pdftotext -enc UTF-8 " + quote(path) + " -");
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

TEST(PdfFile, OtherProgramsReadIt) {
  TempDir dir;
  std::string path = dir.file("out.pdf");
  std::string content =
      "# Heading (one)\n"
      "A paragraph with \\ backslash, (parens) and caf\xC3\xA9 \xE2\x82\xAC 5.\n"
      "```\n"
      "code_line(x)\n"
      "```\n"
      "| Col | Other |\n"
      "|---|---|\n"
      "| cell | value |\n";
  // The report counts 65 lines: heading, paragraph, one code line and two table rows make 5, plus
  // these 60. The fences and the table's separator add nothing, and the filler pushes the text
  // onto a second page.
  for (int i = 0; i < 60; ++i) content += "filler line\n";
  EXPECT_EQ(write_pdf(path, content), "Written PDF '" + path + "' (65 lines, 2 page(s))");

  auto check = run("qpdf --check " + quote(path));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;

  // The three standard fonts by name, none embedded.
  auto fonts = run("pdffonts " + quote(path));
  ASSERT_EQ(fonts.status, 0) << fonts.out;
  // The blank after each name keeps "Helvetica" from matching "Helvetica-Bold", and the line break
  // in front ties the match to the start of a row.
  for (std::string name : {"Helvetica ", "Helvetica-Bold ", "Courier "}) {
    auto at = fonts.out.find("\n" + name);
    ASSERT_NE(at, std::string::npos) << fonts.out;
    std::string row = fonts.out.substr(at + 1, fonts.out.find('\n', at + 1) - at - 1);
    EXPECT_NE(row.find("Type 1"), std::string::npos) << row;
    EXPECT_NE(row.find(" no  no  no "), std::string::npos) << row;  // emb, sub, uni
  }

  std::string text = pdftotext(path);
  for (std::string part :
       {"Heading (one)", "\\ backslash, (parens) and caf\xC3\xA9 \xE2\x82\xAC 5.", "code_line(x)",
        "Col", "value", "filler line"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;

  // Every page is A4 and carries exactly one optional-content layer named "text".
  auto info = run("pdfinfo " + quote(path));
  // These are points: 210 mm is 595.276 and 297 mm is 841.89.
  EXPECT_NE(info.out.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Title:           Document\n"), std::string::npos) << info.out;
  auto layers = run("/usr/bin/python3 -c " + quote(R"(
import json, subprocess, sys
doc = json.loads(subprocess.run(['qpdf', '--json', sys.argv[1]], capture_output=True).stdout)
objs = doc['qpdf'][1]
get = lambda ref: objs['obj:' + ref]['value']
ocgs = get(objs['trailer']['value']['/Root'])['/OCProperties']['/OCGs']
per_page = [list(get(p['object'])['/Resources']['/Properties'].values()) for p in doc['pages']]
print(len(ocgs), sorted(set(get(r)['/Name'] for r in ocgs)),
      all(len(v) == 1 and v[0] in ocgs for v in per_page), len(set(v[0] for v in per_page)))
)") + " " + quote(path));
  // Two layers exist, both named "text" (qpdf marks Unicode strings with "u:"). The pages hold one
  // layer each, and the final 2 says they do not share it.
  EXPECT_EQ(layers.out, "2 ['u:text'] True 2\n");
}

TEST(PdfFile, CharactersOutsideWinAnsi) {
  // Latin-1 and the WinAnsi extras survive; others show as "?", and control
  // characters draw nothing (a tab is a blank).
  EXPECT_EQ(pdf::to_win_ansi(
                "a\tb\x01"
                "c \xC3\xA9 \xE2\x80\x94 \xE2\x80\x9Cq\xE2\x80\x9D \xE4\xB8\xAD \xF0\x9F\x98\x80"),
            "a bc \xE9 \x97 \x93q\x94 ? ?");
  TempDir dir;
  std::string path = dir.file("u.pdf");
  // The literal is split because a hex escape takes all hex digits that follow, and the "e" would
  // become part of it.
  write_pdf(path,
            "Stra\xC3\x9F"
            "e \xE2\x80\x93 \xE4\xB8\xAD\xE6\x96\x87 end");
  EXPECT_EQ(run("qpdf --check " + quote(path)).status, 0);
  // Two Chinese characters of three bytes each come out as two question marks, one per character
  // and not per byte.
  EXPECT_NE(pdftotext(path).find("Stra\xC3\x9F"
                                 "e \xE2\x80\x93 ?? end"),
            std::string::npos);
}

TEST(PdfFile, FailuresAndReplacement) {
  TempDir dir;
  std::string missing = dir.file("nope/out.pdf");
  EXPECT_EQ(write_pdf(missing, "x"),
            fail("Error creating '" + missing + "': No such file or directory (os error 2)"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("nope")));

  std::string path = dir.file("keep.pdf");
  doctest_support::write_file(path, "old contents that are longer than nothing");
  // An empty text still yields a valid file with one blank page, and the longer old contents are
  // gone.
  EXPECT_EQ(write_pdf(path, ""), "Written PDF '" + path + "' (0 lines, 1 page(s))");
  EXPECT_EQ(run("qpdf --check " + quote(path)).status, 0);
  EXPECT_EQ(doctest_support::listing(dir.path()), std::vector<std::string>{"keep.pdf"});
}

}  // namespace
}  // namespace ombr
