/*
 * Sends save_document to a real core and checks both the reply and what reaches the disk. The
 * tests go through call(), which turns the dispatcher's callback into a return value, and save()
 * builds the two arguments for it. The finished PDF and DOCX are judged by qpdf and unzip, which
 * must be installed where the tests run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/support.h"
#include "json/value.h"
#include "app/core.h"

namespace ombr {
namespace {

using doctest_support::read_bytes;
using doctest_support::TempDir;

// Invokes save_document through the dispatcher of a core on a private data
// folder; synchronous commands answer before invoke() returns.
class SaveDocumentCommand : public ::testing::Test {
 protected:
  // The callback stores into a local by reference, so it has to run before this function returns.
  // A call left unanswered comes back as the failure "no reply", which spares the caller an empty
  // optional.
  Result<std::string> call(const json::Value& args) {
    std::optional<Result<std::string>> reply;
    bool known = m_core.dispatcher().invoke("save_document", args,
                                            [&](Result<std::string> r) { reply = std::move(r); });
    EXPECT_TRUE(known);
    EXPECT_TRUE(reply.has_value()) << "a synchronous command replies inside invoke";
    return reply ? *reply : fail("no reply");
  }
  Result<std::string> save(const std::string& path, const std::string& content) {
    json::Value args = json::Value::object();
    args["path"] = path;
    args["content"] = content;
    return call(args);
  }

  // Members are built in declaration order and destroyed in reverse: the folder must come before
  // the core, which takes its path from it and is gone before the folder is.
  TempDir m_dir;
  Core m_core{CoreOptions{.data_dir = m_dir.file("data")}};
};

TEST_F(SaveDocumentCommand, SavesByEndingAndRepliesNull) {
  // The ending picks the format whatever its case. Text is stored as given and still starts with
  // "# Title", while a DOCX is a ZIP archive and starts with PK, 3, 4.
  struct Case {
    std::string name, magic;
  } cases[] = {
      {"a.txt", "# Title"}, {"b.TXT", "# Title"}, {"c.PDF", "%PDF-"}, {"d.Docx", "PK\x03\x04"}};
  for (const auto& c : cases) {
    auto r = save(m_dir.file(c.name), "# Title\ntext");
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, "null");
    EXPECT_TRUE(read_bytes(m_dir.file(c.name)).starts_with(c.magic)) << c.name;
  }
  EXPECT_EQ(
      doctest_support::run("qpdf --check " + doctest_support::quote(m_dir.file("c.PDF"))).status,
      0);
  EXPECT_EQ(doctest_support::run("unzip -t " + doctest_support::quote(m_dir.file("d.Docx"))).status,
            0);
}

TEST_F(SaveDocumentCommand, FailuresAreTheWriterTextAlone) {
  for (std::string name : {"gone/a.txt", "gone/a.pdf", "gone/a.docx"}) {
    std::string path = m_dir.file(name);
    auto r = save(path, "x");
    ASSERT_FALSE(r.has_value()) << name;
    // The plain text error carries no path; the PDF and DOCX errors name it.
    EXPECT_EQ(r.error(), name.ends_with(".txt") ? "Error: No such file or directory (os error 2)"
                                                : "Error creating '" + path +
                                                      "': No such file or directory (os error 2)");
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("gone")));
}

TEST_F(SaveDocumentCommand, ArgumentsAreDecodedPathFirst) {
  // Both keys are missing here, yet the error names path alone, which shows that it is decoded
  // first.
  auto none = call(json::Value::object());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(),
            "invalid args `path` for command `save_document`: command save_document missing "
            "required key path");
  json::Value only_path = json::Value::object();
  only_path["path"] = m_dir.file("x.txt");
  auto no_content = call(only_path);
  ASSERT_FALSE(no_content.has_value());
  EXPECT_EQ(no_content.error(),
            "invalid args `content` for command `save_document`: command save_document missing "
            "required key content");
  // A valid path without content fails before a file is created.
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("x.txt")));
}

}  // namespace
}  // namespace ombr
