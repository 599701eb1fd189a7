/*
 * Calls the file tools against real files in a scratch directory and compares their replies, down
 * to the wording and the system error number. A failure comes back as an ordinary string, just as
 * a success does, so the tests look at the disk afterwards to see that the reply was true. Files
 * are laid out with the fixture helpers, and each call passes JSON arguments and a ToolContext.
 * The argument reader number_arg and the line window apply_line_range are also tested directly,
 * without a file. One test changes the signal handling and file size limit of the whole process.
 */
#include "tools/file_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/fixtures.h"

namespace ombr::files {
namespace {

using ombr::testing::TempDir;
namespace fx = ombr::testing;

json::Value args(json::Object o) {
  return json::Value(std::move(o));
}

// Names no allowed directories, and the tools then accept the scratch paths. A context that lists
// some answers "Access denied" for a path outside them.
const ToolContext kAnywhere{};

// Order is by byte value: 'B' (0x42) comes before 'a' (0x61), and "a.txt" before "a/" because '.'
// (0x2E) is below '/' (0x2F). The slash therefore takes part in the comparison.
TEST(ListFiles, SortedByBytesLinksUnmarked) {
  TempDir d;
  fx::write_bytes(d / "a.txt", "");
  fx::write_bytes(d / "B.txt", "");
  fx::make_dirs(d / "a");
  // The link leads to a directory yet is listed without a slash, so the mark must come from the
  // entry itself and not from its target.
  fx::make_link(d / "a", d / "link");
  fx::write_bytes(d / "bad\xE9", "");  // not UTF-8: shown with U+FFFD
  EXPECT_EQ(list_files(args({{"path", d.path()}}), kAnywhere),
            "B.txt\na.txt\na/\nbad\xEF\xBF\xBD\nlink");
  fx::make_dirs(d / "empty");
  EXPECT_EQ(list_files(args({{"path", d / "empty"}}), kAnywhere), "(empty directory)");
  EXPECT_EQ(list_files(args({{"path", d / "a.txt"}}), kAnywhere),
            "Error listing '" + d / "a.txt" + "': Not a directory (os error 20)");
}

TEST(WriteFile, CreatesReplacesAndCounts) {
  TempDir d;
  std::string deep = d / "x/y/z.txt";
  // Neither x nor x/y exists yet, so the tool has to make the parents. The two bytes are one
  // character in UTF-8: the reply counts bytes.
  EXPECT_EQ(write_file(args({{"path", deep}, {"content", "\xC3\xA9"}}), kAnywhere),
            "Written 2 bytes to '" + deep + "'");
  EXPECT_EQ(fx::read_bytes(deep), "\xC3\xA9");
  // Missing content counts as empty text, which still empties a file that held two bytes.
  EXPECT_EQ(write_file(args({{"path", deep}}), kAnywhere), "Written 0 bytes to '" + deep + "'");
  EXPECT_EQ(fx::read_bytes(deep), "");
  // Only the ending counts: .docx.txt is text.
  std::string txt = d / "r.docx.txt";
  EXPECT_EQ(write_file(args({{"path", txt}, {"content", "t"}}), kAnywhere),
            "Written 1 bytes to '" + txt + "'");
  // A file where a folder must go.
  EXPECT_EQ(write_file(args({{"path", d / "x/y/z.txt/q"}}), kAnywhere),
            "Error creating directories: File exists (os error 17)");
  EXPECT_EQ(write_file(args({{"path", d / "x"}}), kAnywhere),
            "Error writing '" + d / "x" + "': Is a directory (os error 21)");
  EXPECT_EQ(write_file(args({{"content", "t"}}), kAnywhere),
            "Error writing '': No such file or directory (os error 2)");
}

TEST(WriteFile, LeavesSpecialAndReadOnlyFilesAlone) {
  TempDir d;
  // Opening a pipe for writing normally waits for a reader, and there is none here, so a tool that
  // simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(write_file(args({{"path", d / "pipe"}, {"content", "x"}}), kAnywhere),
            "Error writing '" + d / "pipe" + "': not a regular file");
  struct stat st {};
  ASSERT_EQ(::stat((d / "pipe").c_str(), &st), 0);
  // A tool that wrote a new file and renamed it over the path would leave a regular file here.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  if (::geteuid() != 0) {  // root may write anything
    fx::write_bytes(d / "ro.txt", "keep");
    ::chmod((d / "ro.txt").c_str(), 0444);
    // The folder is writable, so a rename could replace this file in spite of its mode. The file's
    // own permission has to be respected.
    EXPECT_EQ(write_file(args({{"path", d / "ro.txt"}, {"content", "x"}}), kAnywhere),
              "Error writing '" + d / "ro.txt" + "': Permission denied (os error 13)");
    EXPECT_EQ(fx::read_bytes(d / "ro.txt"), "keep");
  }
}

TEST(WriteFile, WritesThroughALinkAndKeepsPermissions) {
  TempDir d;
  fx::write_bytes(d / "real.txt", "old");
  ::chmod((d / "real.txt").c_str(), 0640);
  // The target is relative and is resolved from the link's own folder, not from the working
  // directory of the test.
  fx::make_link("real.txt", d / "link.txt");
  write_file(args({{"path", d / "link.txt"}, {"content", "new"}}),
             ToolContext{.allowed_dirs = {d.path()}});
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it. This shows that the link was not
  // replaced by a regular file.
  ASSERT_EQ(::lstat((d / "link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(fx::read_bytes(d / "real.txt"), "new");
  ASSERT_EQ(::stat((d / "real.txt").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits. A
  // replacement file created with default permissions would be unlikely to end up as 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(WriteFile, FailedWriteLeavesOldContents) {
  TempDir d;
  std::string path = d / "keep.txt";
  fx::write_bytes(path, "precious");
  // Files may not grow beyond 4 bytes: the write fails part way.
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG. Its default action would end
  // the whole test process.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The reply is kept and checked only after the old limit is back, since the limit holds for
  // every file this process writes, which can include the test's own output.
  std::string out =
      write_file(args({{"path", path}, {"content", "a much longer text"}}), kAnywhere);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(out, "Error writing '" + path + "': File too large (os error 27)");
  // The old text has 8 bytes, more than the 4 allowed, so it survives only if it was never
  // truncated and rewritten in place.
  EXPECT_EQ(fx::read_bytes(path), "precious");
  EXPECT_EQ(list_files(args({{"path", d.path()}}), kAnywhere), "keep.txt");  // no leftovers
}

TEST(WriteFile, DocumentEndingsGoToTheWriters) {
  TempDir d;
  // Read back through read_file: the writers' output is real DOCX and PDF.
  std::string docx = d / "new/dir/b.Docx";
  // The count is 5 + 1 + 5 = 11, line break included. The mixed-case ending still selects DOCX,
  // and the missing folders are created here too.
  EXPECT_EQ(write_file(args({{"path", docx}, {"content", "Hello\nWorld"}}), kAnywhere),
            "Written DOCX '" + docx + "' (11 chars)");
  EXPECT_EQ(read_file(args({{"path", docx}}), kAnywhere), "Hello\nWorld");
  // The second name is nothing but the ending, and it still selects the PDF writer.
  for (std::string name : {"a.PDF", ".pdf"}) {
    std::string pdf = d / name;
    std::string out = write_file(args({{"path", pdf}, {"content", "Hello PDF"}}), kAnywhere);
    EXPECT_TRUE(out.starts_with("Written PDF '" + pdf + "'")) << out;
    EXPECT_NE(read_file(args({{"path", pdf}}), kAnywhere).find("Hello PDF"), std::string::npos);
  }
}

TEST(FileInfo, TypeSizeAndSeconds) {
  TempDir d;
  std::string f = d / "f.txt";
  fx::write_bytes(f, "12345");
  // Both the access and the modification time are set to 1.9 seconds after the epoch. The reply
  // must say 1, so the fraction is cut off and not rounded up to 2.
  timespec times[2] = {{1, 900'000'000}, {1, 900'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  EXPECT_EQ(get_file_info(args({{"path", f}}), kAnywhere),
            "path: " + f + "\ntype: file\nsize: 5 bytes\nmodified: 1");
  // A time before the epoch leaves the value blank instead of giving a negative number or an
  // error.
  timespec before[2] = {{-5, 0}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), before, 0), 0);
  EXPECT_TRUE(get_file_info(args({{"path", f}}), kAnywhere).ends_with("\nmodified: "));
  EXPECT_TRUE(get_file_info(args({{"path", d.path()}}), kAnywhere).find("\ntype: directory\n") !=
              std::string::npos);
  EXPECT_EQ(get_file_info(args({{"path", d / "none"}}), kAnywhere),
            "Error: No such file or directory (os error 2)");
}

TEST(Folders, CreateMoveDelete) {
  TempDir d;
  std::string dir = d / "p/q";
  EXPECT_EQ(create_directory(args({{"path", dir}}), kAnywhere), "Created directory '" + dir + "'");
  // Making a directory that exists already is a success with the same reply, but a plain file in
  // its place is an error.
  EXPECT_EQ(create_directory(args({{"path", dir}}), kAnywhere), "Created directory '" + dir + "'");
  fx::write_bytes(d / "file", "");
  EXPECT_EQ(create_directory(args({{"path", d / "file"}}), kAnywhere),
            "Error: File exists (os error 17)");

  fx::write_bytes(d / "src", "new");
  fx::write_bytes(d / "dst", "old");
  ::chmod((d / "dst").c_str(), 0444);
  // The destination is read-only and is replaced all the same, because a rename needs write
  // permission on the folder and not on the file. write_file refuses such a file.
  EXPECT_EQ(move_file(args({{"source", d / "src"}, {"destination", d / "dst"}}), kAnywhere),
            "Moved '" + d / "src" + "' \u2192 '" + d / "dst" + "'");
  EXPECT_EQ(fx::read_bytes(d / "dst"), "new");
  // The source went away with the first move, so moving it again finds nothing.
  EXPECT_EQ(move_file(args({{"source", d / "src"}, {"destination", d / "x"}}), kAnywhere),
            "Error: No such file or directory (os error 2)");

  fx::make_link(d / "p", d / "dirlink");
  fx::make_link(d / "dst", d / "filelink");
  // A link to a directory is refused like the directory itself, so this check follows links,
  // although a link to a file is deleted as a link.
  for (std::string p : {d / "p", d / "dirlink"})
    EXPECT_EQ(delete_file(args({{"path", p}}), kAnywhere),
              "Cannot delete directories with this tool.");
  EXPECT_EQ(delete_file(args({{"path", d / "filelink"}}), kAnywhere),
            "Deleted '" + d / "filelink" + "'");
  EXPECT_EQ(fx::read_bytes(d / "dst"), "new");  // the link went, not its target
  EXPECT_EQ(delete_file(args({{"path", d / "filelink"}}), kAnywhere),
            "Error: No such file or directory (os error 2)");
}

TEST(Arguments, OnlyTheRightJsonKindsCount) {
  // Wrong kinds fall back to the defaults: "." for list_files, empty for the rest.
  ToolContext confined{.allowed_dirs = {"/nonexistent-allowed"}};
  // The denial quotes the path the tool settled on, which makes the fallback visible without any
  // file being there.
  EXPECT_TRUE(get_file_info(args({{"path", 5}}), confined).starts_with("Access denied: '' is"));
  EXPECT_TRUE(get_file_info(json::Value("x"), confined).starts_with("Access denied: '' is"));
  EXPECT_TRUE(list_files(json::Value(nullptr), confined).starts_with("Access denied: '.' is"));

  auto v = json::parse(
      R"({"a": 3, "b": -1, "c": 3.0, "d": "3", "e": 18446744073709551615, "f": 1e3, "g": null})");
  ASSERT_TRUE(v);
  EXPECT_EQ(number_arg(*v, "a"), 3u);
  // This is 2^64 - 1, which does not fit a signed 64-bit integer, so the parser must keep it
  // exact.
  EXPECT_EQ(number_arg(*v, "e"), UINT64_MAX);
  // 3.0 and 1e3 are whole in value but written as floating-point numbers, and they are refused
  // like the negative number and the string.
  for (auto key : {"b", "c", "d", "f", "g", "missing"})
    EXPECT_EQ(number_arg(*v, key), std::nullopt) << key;
}

TEST(ReadFile, LineWindow) {
  // Lines count from 1, and offset 0 means the same as 1. For "a\r\nb\r\n", offset 2 gives "b" and
  // offset 3 lies past the end.
  struct Case {
    std::string text;
    uint64_t offset;
    std::optional<uint64_t> limit;
    std::string want;
  };
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += std::to_string(i) + "\n";
  // A final line break ends the last line and does not start another, and a lone "\r" is no line
  // break. In the last case offset plus limit would wrap around to 4 in 64 bits, yet all lines
  // from 5 on must come back.
  const Case cases[] = {
      {"a\r\nb\r\n", 0, {}, "a\nb"},
      {"a\r\nb\r\n", 1, {}, "a\nb"},
      {"a\r\nb\r\n", 2, {}, "b"},
      {"a\r\nb\r\n", 3, {}, "(empty)"},
      {"a\nb\nc", 2, 1, "b"},
      {"a\nb\nc", 0, 0, "(empty)"},
      {"", 0, {}, "(empty)"},
      {"\n", 0, {}, ""},  // one empty line is a line
      {"x\ry\n\n", 0, {}, "x\ry\n"},
      {"\xEF\xBB\xBFhead\n", 0, {}, "\xEF\xBB\xBFhead"},
      {ten, 5, UINT64_MAX, "5\n6\n7\n8\n9\n10"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(apply_line_range(c.text, c.offset, c.limit), c.want) << c.text << " " << c.offset;
}

TEST(ReadFile, KindsAndNotices) {
  TempDir d;
  fx::write_bytes(d / "t.txt", "a\r\nb\r\nc\r\n");
  EXPECT_EQ(read_file(args({{"path", d / "t.txt"}, {"offset", 2}, {"limit", 1}}), kAnywhere), "b");
  // An offset given as a string is ignored as if absent, so the whole file comes back.
  EXPECT_EQ(read_file(args({{"path", d / "t.txt"}, {"offset", "2"}}), kAnywhere), "a\nb\nc");
  fx::write_bytes(d / "latin1.txt", "caf\xE9");
  EXPECT_EQ(read_file(args({{"path", d / "latin1.txt"}}), kAnywhere),
            "[Binary file \u2014 cannot read as text. Use get_file_info to inspect metadata.]");
  // The file does not exist, yet no open error is reported: the ending alone, in either case,
  // decides the reply.
  std::string image = read_file(args({{"path", d / "missing.JPG"}}), kAnywhere);
  // The size is in bytes, and the dash in the text takes three of them.
  EXPECT_EQ(image.size(), 198u);
  EXPECT_TRUE(image.starts_with("[Image file \u2014 cannot read as text."));
  EXPECT_EQ(read_file(args({{"path", d / "none.txt"}}), kAnywhere),
            "Error reading '" + d / "none.txt" + "': No such file or directory (os error 2)");
}

TEST(ReadFile, RefusesWhatIsNotARegularFile) {
  TempDir d;
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  // Neither may block or run out of memory.
  EXPECT_EQ(read_file(args({{"path", d / "pipe"}}), kAnywhere),
            "Error reading '" + d / "pipe" + "': not a regular file");
  EXPECT_EQ(read_file(args({{"path", "/dev/zero"}}), kAnywhere),
            "Error reading '/dev/zero': not a regular file");
  // A directory gets the system's own error, unlike the pipe and the device above.
  EXPECT_EQ(read_file(args({{"path", d.path()}}), kAnywhere),
            "Error reading '" + d.path() + "': Is a directory (os error 21)");
}

}  // namespace
}  // namespace ombr::files
