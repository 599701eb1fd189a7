// Hostile folders and files: link loops, huge and sparse files, files that
// grow past what may be held.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "files/fixtures.h"
#include "tools/builtin.h"
#include "tools/file_search.h"
#include "tools/file_tools.h"
#include "util/utf8.h"

namespace ombr::files {
namespace {

using ombr::testing::TempDir;
namespace fx = ombr::testing;

// Runs the file tools on folders that loop and on files too large to hold, and checks that bounded
// reading gives the same answers as reading whole. The expected results come from plain models
// that load the entire text, whole_file_result for reading and whole_file_search for searching.
// Their cases place line ends and characters across the points where pieces meet. For files of
// several hundred megabytes and more, make_sparse builds the file and within_memory repeats the
// call in a child process with a capped address space, where holding the file would fail.
json::Value args(json::Object o) {
  return json::Value(std::move(o));
}

// Folder order is not fixed, so lines are compared without order. A multiset still counts repeats,
// so an entry reported twice through a link fails the test, which a plain set would hide.
std::multiset<std::string> lines_of(const std::string& text) {
  std::multiset<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

// --- folders that lead back to themselves ---

TEST(LinkLoops, EveryFolderIsEnteredOnce) {
  // root holds four links to itself and a folder with a link back up: without
  // a record of the folders entered, each search would take 4^10 turns.
  TempDir d;
  std::string root = d / "root";
  fx::make_dirs(root + "/sub");
  fx::write_bytes(root + "/f.txt", "needle\n");
  fx::write_bytes(root + "/sub/g.txt", "needle\n");
  for (int i = 1; i <= 4; ++i) fx::make_link(root, fmt::format("{}/l{}", root, i));
  fx::make_link("..", root + "/sub/up");

  // The loops must end both without allowed folders and when confined to root, so both contexts
  // run the same checks.
  for (const ToolContext& ctx : {ToolContext{}, ToolContext{.allowed_dirs = {root}}}) {
    SCOPED_TRACE(ctx.allowed_dirs.empty() ? "anywhere" : "confined");
    auto names = lines_of(search_files(args({{"directory", root}}), ctx));
    // Links are listed as entries themselves, but nothing appears beneath them: there is no
    // root/l1/f.txt, for example.
    EXPECT_EQ(names, (std::multiset<std::string>{root + "/f.txt", root + "/l1", root + "/l2",
                                                 root + "/l3", root + "/l4", root + "/sub",
                                                 root + "/sub/g.txt", root + "/sub/up"}));
    EXPECT_EQ(
        lines_of(search_in_files(args({{"query", "needle"}, {"directory", root}}), ctx)),
        (std::multiset<std::string>{root + "/f.txt:1: needle", root + "/sub/g.txt:1: needle"}));
    // The current time is passed in, so files written just now can be made ten days old without
    // touching their timestamps. Only the two regular files are expected, not links or folders.
    auto old = lines_of(find_old_files_at(args({{"directory", root}, {"older_than_days", 0}}), ctx,
                                          ::time(nullptr) + 10 * 86400));
    EXPECT_EQ(old, (std::multiset<std::string>{root + "/f.txt (10 days old)",
                                               root + "/sub/g.txt (10 days old)"}));
    // The tree shows links and never follows them.
    EXPECT_EQ(lines_of(list_directory_tree(args({{"path", root}, {"max_depth", 6}}), ctx)).size(),
              8u);
  }
}

// --- reading in bounded memory ---

// The result read_file gave when it read files whole: the line window, then the
// cut every long tool result gets.
std::string whole_file_result(std::string_view text, uint64_t offset,
                              std::optional<uint64_t> limit) {
  std::string lines = apply_line_range(text, offset, limit);
  return cut_result_text(lines, lines.size());
}

TEST(ReadFileBounded, SameResultAsReadingWhole) {
  TempDir d;
  constexpr size_t kChunk = 1 << 20;  // the reader's chunk: pieces meet there
  std::string euro = "\xE2\x82\xAC";
  // One byte short of a chunk, so whatever follows starts on the chunk's last byte. With "\r\n"
  // the CR ends the first chunk and the LF opens the second.
  std::string long_line(kChunk - 1, 'x');
  struct Case {
    std::string name;
    std::string text;
  };
  // With kChunk - 2 letters before it, the three-byte character leaves two bytes in one chunk and
  // one in the next. With 5998 letters it fills bytes 5998 to 6000, so a cut after 6000 bytes
  // falls inside it. The cases of 6000 and 6001 letters sit on either side of that limit.
  std::vector<Case> cases = {
      {"short", "a\r\nb\r\nc"},
      {"lone cr", "x\ry\r\n\r\n\r"},
      {"crlf across chunks", long_line + "\r\n" + "next\r\nlast\r"},
      {"cr at chunk end", long_line + "\r" + "z\n"},
      {"char across chunks", std::string(kChunk - 2, 'y') + euro + "\n" + euro},
      {"cut inside a char", std::string(5998, 'a') + euro + euro + "\nmore\n"},
      {"exactly the limit", std::string(6000, 'b')},
      {"one past the limit", std::string(6001, 'b')},
      {"many lines",
       [] {
         std::string s;
         for (int i = 0; i < 200000; ++i) s += fmt::format("line {}\r\n", i);
         return s;
       }()},
      {"nul bytes", std::string(9000, '\0') + "\nend"},
  };
  struct Window {
    uint64_t offset;
    std::optional<uint64_t> limit;
  };
  // Covers a limit of zero, offsets past the end of the shorter texts, and a limit so large that
  // adding it to offset 5 would wrap around to 4.
  const Window windows[] = {{0, {}}, {2, {}}, {3, 1}, {1, 0}, {150000, 10}, {5, UINT64_MAX}};
  for (const auto& c : cases) {
    std::string path = d / "t.txt";
    fx::write_bytes(path, c.text);
    for (const auto& w : windows) {
      SCOPED_TRACE(c.name + " offset " + std::to_string(w.offset));
      json::Object a{{"path", path}, {"offset", w.offset}};
      // The key is left out when the window has no limit, which tests the missing argument rather
      // than some large number.
      if (w.limit) a["limit"] = *w.limit;
      EXPECT_EQ(read_file(args(a), ToolContext{}), whole_file_result(c.text, w.offset, w.limit));
    }
  }
}

TEST(ReadFileBounded, PiecesOfAnySizeGiveTheSameWindowAndCheck) {
  // A fixed seed makes the same texts and splits on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::string alphabet[] = {"a",
                                  "\r",
                                  "\n",
                                  "\r\n",
                                  "\xC3\xA9",
                                  "\xE2\x82\xAC",
                                  "\xF0\x9F\x98\x80",
                                  "\xFF",
                                  "\xC3",
                                  std::string(1, '\0')};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 60);
    // Even rounds draw from the first seven entries, which are all valid UTF-8. Odd rounds may
    // also draw a byte that is never valid, the first half of a two-byte character, or a NUL.
    for (int i = 0; i < n; ++i) text += alphabet[rng() % (round % 2 ? 10 : 7)];
    uint64_t offset = rng() % 4;
    std::optional<uint64_t> limit;
    if (rng() % 2) limit = rng() % 4;
    // Keeps a head of only five bytes, so that many of these short texts run past it while the
    // total must still be counted.
    LineWindow window(offset, limit, 5);
    Utf8Check check;
    for (size_t pos = 0; pos < text.size();) {
      // Pieces of one to four bytes split CRLF pairs and multi-byte characters at every possible
      // point. The last piece is clipped to what remains.
      size_t len = std::min<size_t>(1 + rng() % 4, text.size() - pos);
      window.feed(std::string_view(text).substr(pos, len));
      check.feed(std::string_view(text).substr(pos, len));
      pos += len;
    }
    // A CR at the end of a piece may still be followed by LF, so the results are read only once
    // the window knows that no more bytes will come.
    window.finish();
    std::string whole = apply_line_range(text, offset, limit);
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(check.finish(), is_valid_utf8(text));
    // The alphabet has no parentheses, so this text can only be the marker for an empty window,
    // never real content.
    if (whole == "(empty)") {
      EXPECT_TRUE(window.empty());
    } else {
      EXPECT_EQ(window.size(), whole.size());
      EXPECT_EQ(window.head(), whole.substr(0, 5));
    }
  }
}

// Runs `body` in a child process whose address space may grow by at most
// `room` bytes more than it holds now; true when the body returned true.
bool within_memory(size_t room, const std::function<bool()>& body) {
  // The cap is set in a child because it would otherwise bind the whole test process for good. The
  // child leaves through _exit, so the parent's fixtures, such as its temporary folder, are not
  // torn down twice.
  pid_t pid = ::fork();
  if (pid == 0) {
    std::ifstream status("/proc/self/status");
    size_t vm_kb = 0;
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmSize:")) vm_kb = std::stoul(line.substr(7));
    rlimit cap{};
    // RLIMIT_AS limits the total address space, not its growth, so the current size is added
    // first. With 200000 kB mapped, the cap is 204800000 bytes plus room.
    cap.rlim_cur = cap.rlim_max = vm_kb * 1024 + room;
    ::setrlimit(RLIMIT_AS, &cap);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, as when an uncaught allocation failure aborts it, counts as false
  // just like a body that returned false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sets the length first and then writes just the given pieces; the gaps read as NUL bytes and need
// almost no disk space. Pieces must lie within size, since a write past the end would lengthen the
// file. It returns void because the ASSERT macros require that.
void make_sparse(const std::string& path, off_t size,
                 const std::vector<std::pair<off_t, std::string>>& pieces) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  for (const auto& [at, bytes] : pieces)
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

#if defined(__SANITIZE_ADDRESS__)
// Must stand in the test body itself: the skip works by returning from the function it is written
// in.
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "the address sanitizer reserves more than the cap"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

TEST(ReadFileBounded, HugeSparseFilesInLittleMemory) {
  SKIP_UNDER_ASAN();
  TempDir d;
  // 6 GiB against 96 MiB of room, a ratio of 64 to 1. The off_t operand keeps the shift from
  // overflowing an int.
  constexpr off_t kSize = off_t{6} << 30;
  constexpr size_t kRoom = size_t{96} << 20;
  std::string binary_at_start = d / "start.bin", binary_at_end = d / "end.bin";
  // The literal is split after \x7F because the E that follows is a hex digit and would be taken
  // into the escape.
  make_sparse(binary_at_start, kSize,
              {{0,
                "\x7F"
                "ELF\xFF\xFE"}});
  // The sole invalid byte is the very last one, so the file looks like text until all of it has
  // been checked.
  make_sparse(binary_at_end, kSize, {{0, "text\n"}, {kSize - 1, "\xFF"}});
  const std::string notice =
      "[Binary file \u2014 cannot read as text. Use get_file_info to inspect metadata.]";
  for (const auto& path : {binary_at_start, binary_at_end}) {
    SCOPED_TRACE(path);
    // The comparison happens inside the child, because only its exit status comes back to the
    // parent.
    EXPECT_TRUE(within_memory(kRoom, [&] {
      return read_file(args({{"path", path}}), ToolContext{}) == notice;
    }));
  }

  // Text: two short lines, 6 GiB of NUL bytes (a hole), a last line.
  std::string text = d / "huge.txt";
  make_sparse(text, kSize, {{0, "a\r\nb\n"}, {kSize - 6, "tail\r\n"}});
  // Takes away the 5 bytes of "a\r\nb\n" at the start and the 6 of "tail\r\n" at the end.
  uint64_t zeros = static_cast<uint64_t>(kSize) - 5 - 6;
  std::string head = "a\nb\n" + std::string(5996, '\0');
  // The total counts the text after line ends are tidied: 4 for "a\nb\n", the NUL bytes, and 4 for
  // "tail", whose final line break is dropped. The head is 4 + 5996 = 6000 bytes.
  std::string want = fmt::format("{}\n\u2026[truncated: {} chars total]", head, 4 + zeros + 4);
  // Offsets count lines from 1, so 3 starts at the long run of NUL bytes and the first 4 bytes
  // leave the total. Offset 4, used below, lies past the last line.
  std::string want_from_3 =
      fmt::format("{}\n\u2026[truncated: {} chars total]", std::string(6000, '\0'), zeros + 4);
  EXPECT_TRUE(within_memory(kRoom, [&] {
    return read_file(args({{"path", text}}), ToolContext{}) == want &&
           read_file(args({{"path", text}, {"offset", 3}}), ToolContext{}) == want_from_3 &&
           read_file(args({{"path", text}, {"limit", 2}}), ToolContext{}) == "a\nb" &&
           read_file(args({{"path", text}, {"offset", 4}}), ToolContext{}) == "(empty)";
  }));
}

// --- searching in bounded memory ---

// What search_in_files gives for one file when it reads the file whole: no
// lines unless the text is UTF-8; CR dropped before LF; case-folded (ASCII is
// enough here) containment; white space trimmed; at most 50.
std::string whole_file_search(const std::string& text, const std::string& shown,
                              const std::string& dir) {
  std::vector<std::string> found;
  // Validity is settled before any line is looked at, so one bad byte anywhere hides matches that
  // came before it.
  if (is_valid_utf8(text)) {
    size_t pos = 0;
    for (uint64_t number = 1; pos < text.size() && found.size() < 50; ++number) {
      size_t nl = text.find('\n', pos);
      size_t end = nl == std::string::npos ? text.size() : nl;
      std::string line = text.substr(pos, end - pos);
      // CR goes only when a line feed follows. On an unfinished last line it stays, and is then
      // removed by the trimming of blanks.
      if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      pos = nl == std::string::npos ? text.size() : nl + 1;
      std::string lower = line;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.find("needle") == std::string::npos) continue;
      const char* blank = " \t\n\v\f\r";
      // Neither search can come back empty-handed, because the line is known to contain "needle".
      size_t a = line.find_first_not_of(blank), b = line.find_last_not_of(blank);
      found.push_back(fmt::format("{}:{}: {}", shown, number, line.substr(a, b - a + 1)));
    }
  }
  // The query appears in lower case here although the test passes NEEDLE: the message shows it
  // after case folding.
  if (found.empty()) return fmt::format("No matches for 'needle' found in '{}'", dir);
  std::string out;
  for (const auto& f : found) out += (out.empty() ? "" : "\n") + f;
  return out;
}

TEST(SearchBounded, SameResultAsReadingWhole) {
  TempDir d;
  constexpr size_t kPiece = 1 << 20;  // the reader's piece: blocks meet there
  auto repeat = [](std::string_view line, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += line;
    return s;
  };
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"line across pieces", std::string(kPiece - 3, 'a') + "NEEDLE\r\n  next needle \n"},
      {"crlf across pieces", std::string(kPiece - 7, 'a') + "needle\r\nneedle\r"},
      {"char across pieces", std::string(kPiece - 1, 'b') + "\xC3\xA9 needle\n"},
      {"numbers across pieces", repeat("x\n", kPiece) + "a needle\nneedle\n"},
      {"no line feed at all", std::string(3 * kPiece, ' ') + "needle"},
      {"not UTF-8 after 50 matches", repeat("needle\n", 60) + "\xC3(\n"},
      {"not UTF-8 pieces later", repeat("needle\n", kPiece / 2) + "ok\n\xFF"},
      {"cut character at the end", "needle\n\xE2\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, because the search covers everything in it and would
    // otherwise find the files of earlier cases.
    std::string dir = d / c.name;
    fx::make_dirs(dir);
    fx::write_bytes(dir + "/t.txt", c.text);
    EXPECT_EQ(search_in_files(args({{"query", "NEEDLE"}, {"directory", dir}}), ToolContext{}),
              whole_file_search(c.text, dir + "/t.txt", dir));
  }
}

TEST(SearchBounded, HugeFilesInLittleMemory) {
  SKIP_UNDER_ASAN();
  TempDir d;
  // 384 MiB of 8 MiB lines (holes read as NUL bytes) with the match on the
  // last line, and 6 GiB holding no line feed at all: a line that long is not
  // text to search, and the file is passed over.
  constexpr off_t kLine = off_t{8} << 20, kLines = 48;
  std::vector<std::pair<off_t, std::string>> feeds;
  // Each line feed is the last byte of its 8 MiB block, so the match starts exactly at the next
  // block.
  for (off_t i = 1; i <= kLines; ++i) feeds.push_back({i * kLine - 1, "\n"});
  feeds.push_back({kLines * kLine, "the needle\n"});
  // The 11 extra bytes are the length of "the needle\n".
  make_sparse(d / "lines.txt", kLines * kLine + 11, feeds);
  // Starts with the query text, so the file would add a second match if it were searched; the
  // expected output has none from it.
  make_sparse(d / "one-line.txt", off_t{6} << 30, {{0, "needle"}});
  std::string want = fmt::format("{}:{}: the needle", d / "lines.txt", kLines + 1);
  // 96 MiB leaves room for several 8 MiB lines at once but for neither file whole.
  EXPECT_TRUE(within_memory(size_t{96} << 20, [&] {
    return search_in_files(args({{"query", "needle"}, {"directory", d.path()}}), ToolContext{}) ==
           want;
  }));
}

}  // namespace
}  // namespace ombr::files
