/*
 * Checks the commands that read images and text, write text, set the host and reset the
 * conversation, each called by name with JSON arguments as a page would send them. Files are
 * prepared directly on disk in a temporary folder, then the reply or the exact error text is
 * compared. Size limits are tested mostly with sparse files, which have a large length but take up
 * hardly any disk space.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/dispatcher.h"
#include "core/file_commands.h"
#include "helpers.h"

namespace ombr::test {
namespace {

// Builds the argument text through the JSON writer, so quotes, control characters and the like in
// a path or content are escaped properly.
std::string args_with_path(const std::string& path,
                           std::optional<std::string> content = std::nullopt) {
  json::Value args = json::Value::object();
  args["path"] = path;
  // Left out only when no content was given; an empty string is still sent, which the truncation
  // test relies on.
  if (content) args["content"] = *content;
  return json::write_compact(args);
}

TEST(ImageDataUrl, MimeTypeByExtensionAndStandardBase64) {
  TempDir tmp;
  TestCore core(tmp.path());
  struct Case {
    const char* name;
    // Passed on as a C string, so a case cannot contain a zero byte.
    const char* bytes;
    // The type follows the last extension, whatever its case, and falls back to PNG for others.
    // The bytes ff fe fd split into the 6-bit values 63, 63, 59, 61, giving "//79"; the single
    // byte of "a" needs two "=" as padding.
    const char* want;
  } cases[] = {
      {"photo.JPG", "abc", "data:image/jpeg;base64,YWJj"},
      {"a.jpeg", "ab", "data:image/jpeg;base64,YWI="},
      {"x.WebP", "a", "data:image/webp;base64,YQ=="},
      {"y.gif", "\xff\xfe\xfd",
       "data:image/gif;base64,//79"},  // "+" and "/" alphabet, no URL-safe form
      {"z.bmp", "\xfb\xef", "data:image/bmp;base64,++8="},
      {"scan.tiff", "abc", "data:image/png;base64,YWJj"},
      {"README", "abc", "data:image/png;base64,YWJj"},
      {".png", "abc", "data:image/png;base64,YWJj"},  // only a leading dot: no extension
      {".hidden.gif", "abc", "data:image/gif;base64,YWJj"},
      {"archive.jpg.bin", "abc", "data:image/png;base64,YWJj"},
      {"trailing.", "abc", "data:image/png;base64,YWJj"},
      {"empty.png", "", "data:image/png;base64,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tmp / c.name;
    write_all(path, c.bytes);
    EXPECT_EQ(core.ok("read_image_data_url", args_with_path(path)), reply_string(c.want));
  }
  // A dot in a folder's name is not the file's extension.
  write_all(tmp / "pics.jpg/raw", "abc");
  EXPECT_EQ(core.ok("read_image_data_url", args_with_path(tmp / "pics.jpg/raw")),
            reply_string("data:image/png;base64,YWJj"));
  EXPECT_EQ(core.err("read_image_data_url", args_with_path(tmp / "missing.png")),
            "No such file or directory (os error 2)");
  // Over the size limit (sparse): refused before it is read.
  write_all(tmp / "huge.png", "");
  // Growing an empty file with truncate leaves a hole, so a file one byte over the limit costs no
  // real writing.
  ASSERT_EQ(::truncate((tmp / "huge.png").c_str(), static_cast<off_t>(kImageFileLimit + 1)), 0);
  EXPECT_EQ(core.err("read_image_data_url", args_with_path(tmp / "huge.png")),
            fmt::format("File is too large to read: {} bytes (the limit is 32 MiB)",
                        kImageFileLimit + 1));
}

TEST(FileText, ReadsExactTextAndRefusesInvalidUtf8) {
  TempDir tmp;
  TestCore core(tmp.path());
  // The byte order mark, the CRLF and the four-byte emoji must all come back unchanged: no
  // stripping and no newline conversion.
  std::string text = "\xEF\xBB\xBFline one\r\nZoë \xF0\x9F\x98\x80\n";
  write_all(tmp / "t.txt", text);
  EXPECT_EQ(core.ok("read_file_text", args_with_path(tmp / "t.txt")), reply_string(text));
  // C3 opens a two-byte sequence, but "(" is not a continuation byte, so the text is refused as a
  // whole and not repaired.
  write_all(tmp / "bad.txt", "ok\xC3(");
  EXPECT_EQ(core.err("read_file_text", args_with_path(tmp / "bad.txt")),
            "stream did not contain valid UTF-8");
  EXPECT_EQ(core.err("read_file_text", args_with_path(tmp.path())), "Is a directory (os error 21)");
  EXPECT_EQ(core.err("read_file_text", args_with_path(tmp / "none")),
            "No such file or directory (os error 2)");
}

TEST(FileText, RefusesFilesOverTheLimitWithoutReadingThem) {
  TempDir tmp;
  TestCore core(tmp.path());
  // The limit, one byte past it, and far past it (sparse).
  struct Case {
    uint64_t size;
    bool read;
  } cases[] = {
      {kReadFileTextLimit, true}, {kReadFileTextLimit + 1, false}, {uint64_t{9} << 30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string path = tmp / "big.txt";
    // The readable case needs real letters: a hole reads as zero bytes, which JSON must escape,
    // and the reply would no longer be the size plus two quotes.
    write_all(path, c.read ? std::string(c.size, 'a') : "");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    if (c.read) {
      EXPECT_EQ(core.ok("read_file_text", args_with_path(path)).size(), c.size + 2);  // quoted
    } else {
      EXPECT_EQ(core.err("read_file_text", args_with_path(path)),
                fmt::format("File is too large to read: {} bytes (the limit is 64 MiB)", c.size));
    }
  }
  // A device that never ends is cut off at the limit, not read until memory runs out.
  EXPECT_EQ(core.err("read_file_text", args_with_path("/dev/zero")),
            fmt::format("File is too large to read: {} bytes (the limit is 64 MiB)",
                        kReadFileTextLimit + 65536));
}

TEST(FileText, WriteCreatesOrTruncatesButMakesNoFolders) {
  TempDir tmp;
  TestCore core(tmp.path());
  std::string path = tmp / "out.json";
  EXPECT_EQ(core.ok("write_file_text", args_with_path(path, "a long first content")), "null");
  // Shorter than the first content on purpose: without truncation the file would hold "shortg
  // first content".
  EXPECT_EQ(core.ok("write_file_text", args_with_path(path, "short")), "null");
  EXPECT_EQ(read_bytes(path), "short");
  EXPECT_EQ(core.ok("write_file_text", args_with_path(path, "")), "null");
  EXPECT_EQ(read_bytes(path), "");

  EXPECT_EQ(core.err("write_file_text", args_with_path(tmp / "no/such/dir/f.txt", "x")),
            "No such file or directory (os error 2)");
  // Looks at the topmost missing folder, so even a partly created path would be noticed.
  EXPECT_FALSE(fs::exists(tmp / "no"));
}

TEST(HostAndConversation, StoredExactlyAndCleared) {
  TempDir tmp;
  TestCore core(tmp.path());
  // The spaces, the trailing slash and the empty host show that the value is stored without
  // trimming or defaults.
  for (const char* host : {"", "  http://h:1/  ", "http://other:11434"}) {
    json::Value args = json::Value::object();
    args["host"] = host;
    EXPECT_EQ(core.ok("set_ollama_host", json::write_compact(args)), "null");
    EXPECT_EQ(core.state().ollama_host.copy(), host);
  }
  // Puts three blank messages in first, as clearing an already empty conversation would prove
  // nothing.
  core.state().conversation.with([](std::vector<ChatMessage>& c) { c.resize(3); });
  EXPECT_EQ(core.ok("reset_conversation"), "null");
  EXPECT_TRUE(core.state().conversation.copy().empty());
}

}  // namespace
}  // namespace ombr::test
