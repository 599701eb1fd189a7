/*
 * Saves small documents through route_save_document into a temporary folder and judges the outcome
 * from the disk: leading bytes, exact text, permission bits and folder listings. The ending of the
 * path picks one of three writers, and each test sends paths for all three or for the case that
 * matters. Failures come back as values whose error texts are compared word for word. The last
 * test also calls the PDF and DOCX writers directly, because a device path has no ending to route
 * by.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "documents/support.h"
#include "tools/documents.h"

namespace ombr {
namespace {

using doctest_support::read_bytes;
using doctest_support::TempDir;

enum class Kind { Docx, Pdf, Text };

// Judges by content, so a wrongly routed file cannot pass on its name. A DOCX file is a ZIP
// archive and starts with the ZIP entry signature; whatever matches neither prefix, an empty file
// included, counts as text.
Kind kind_of(const std::string& path) {
  std::string bytes = read_bytes(path);
  if (bytes.starts_with("PK\x03\x04")) return Kind::Docx;
  if (bytes.starts_with("%PDF-")) return Kind::Pdf;
  return Kind::Text;
}

TEST(SaveDocument, RoutesByLowerCasedEnding) {
  // A bare ".docx" or ".pdf" still counts as an ending, though std::filesystem's extension() is
  // empty for such names. Only the very end matters: "a.docx.txt" and "a.docx " with its trailing
  // space are text.
  struct Case {
    std::string name;
    Kind kind;
  } cases[] = {
      {"a.docx", Kind::Docx},
      {"a.DOCX", Kind::Docx},
      {"a.DocX", Kind::Docx},
      {".docx", Kind::Docx},
      {"a.pdf", Kind::Pdf},
      {"a.PDF", Kind::Pdf},
      {".pdf", Kind::Pdf},
      {"a.docx.txt", Kind::Text},
      {"a.pdfx", Kind::Text},
      {"a.docx ", Kind::Text},
      {"a.TXT", Kind::Text},
      {"noext", Kind::Text},
      {"\xC3\x89T\xC3\x89.PDF", Kind::Pdf},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.file(c.name);
    auto saved = route_save_document(path, "# Hello\nworld");
    EXPECT_TRUE(saved.has_value()) << c.name << ": " << saved.error();
    EXPECT_EQ(kind_of(path), c.kind) << c.name;
    if (c.kind == Kind::Text) {
      EXPECT_EQ(read_bytes(path), "# Hello\nworld");
    }
  }
}

TEST(SaveDocument, FailuresAreTheWritersTexts) {
  TempDir dir;
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"gone/a.txt", "Error: No such file or directory (os error 2)"},
      {"gone/a.docx", "Error creating '{}': No such file or directory (os error 2)"},
      {"gone/a.Pdf", "Error creating '{}': No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    std::string path = dir.file(c.name);
    auto saved = route_save_document(path, "text");
    ASSERT_FALSE(saved.has_value()) << c.name;
    std::string expected = c.expected;
    // The temporary folder's path is known only at run time, so "{}" stands in for it in the
    // table. The text writer's message has no path and stays as it is.
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(saved.error(), expected);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));

  // A NUL would cut the path short at the system call: "x.pdf\0.txt" must not
  // become a text file named x.pdf.
  for (std::string tail : {".txt", ".pdf", ".docx"}) {
    // The NUL is added as a one-character string, since a literal holding it would end there when
    // converted to std::string.
    std::string path = dir.file("x.pdf") + std::string(1, '\0') + tail;
    auto saved = route_save_document(path, "text");
    ASSERT_FALSE(saved.has_value()) << tail;
    EXPECT_TRUE(saved.error().ends_with("file name contained an unexpected NUL byte")) << tail;
  }
  EXPECT_TRUE(doctest_support::listing(dir.path()).empty());
}

TEST(SaveDocument, ReplacesExistingFilesWhole) {
  TempDir dir;
  for (std::string name : {"r.txt", "r.docx", "r.pdf"}) {
    std::string path = dir.file(name);
    // The old content is far longer than any new file here, so a writer that failed to truncate
    // would leave at least 200000 bytes.
    doctest_support::write_file(path, std::string(200000, 'o'));
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(route_save_document(path, "new").has_value()) << name;
    std::string bytes = read_bytes(path);
    EXPECT_LT(bytes.size(), 200000u) << name;
    if (name == "r.txt") {
      EXPECT_EQ(bytes, "new");
    }
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;  // a replaced file keeps its permissions
  }
  EXPECT_EQ(doctest_support::listing(dir.path()),
            (std::vector<std::string>{"r.docx", "r.pdf", "r.txt"}));
}

TEST(SaveDocument, LongestFileNames) {
  TempDir dir;
  for (std::string tail : {".txt", ".pdf", ".docx"}) {
    // 255 bytes is the usual Linux limit for one name: 251 letters plus ".txt", or 250 plus
    // ".docx". A writer that used a longer temporary name beside the target would fail here.
    std::string name = std::string(255 - tail.size(), 'n') + tail;
    auto saved = route_save_document(dir.file(name), "text");
    EXPECT_TRUE(saved.has_value()) << tail << ": " << saved.error();
  }
  EXPECT_EQ(doctest_support::listing(dir.path()).size(), 3u);
}

TEST(SaveDocument, WritesThroughASymbolicLink) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  doctest_support::write_file(dir.file("real/notes.txt"), "old");
  std::filesystem::create_symlink(dir.file("real/notes.txt"), dir.file("link.txt"));
  ASSERT_TRUE(route_save_document(dir.file("link.txt"), "new").has_value());
  // Renaming a new file over the path would replace the link itself and leave the old text in the
  // target.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.txt")));
  EXPECT_EQ(read_bytes(dir.file("real/notes.txt")), "new");
}

}  // namespace
}  // namespace ombr

namespace ombr {
namespace {

TEST(SaveDocument, WriteFailuresAfterCreation) {
  // /dev/full opens but refuses every byte: the writers' write-failure texts.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(write_pdf("/dev/full", "x"),
            fail("Error writing PDF '/dev/full': No space left on device (os error 28)"));
  EXPECT_EQ(write_docx("/dev/full", "x"), fail("Error writing DOCX '/dev/full'"));
  auto saved = route_save_document("/dev/full", "x");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Error: No space left on device (os error 28)");
}

}  // namespace
}  // namespace ombr
