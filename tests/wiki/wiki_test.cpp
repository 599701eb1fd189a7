// The wiki tools against a real folder tree in a temporary XDG_DATA_HOME.
#include "wiki/wiki.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "util/text.h"
#include "util/utf8.h"

namespace fs = std::filesystem;
using namespace ombr;
using namespace ombr::wiki;

namespace {

// Values may be of whatever JSON type, so a test can pass a number or null where a string is
// expected. The elements of an initializer_list are const, so they are copied.
json::Value args(std::initializer_list<std::pair<const char*, json::Value>> kv) {
  json::Object o;
  for (auto& [k, v] : kv) o.emplace(k, v);
  return json::Value(std::move(o));
}

// Reads the exact bytes, with no newline translation. A missing file gives an empty string, so
// tests that care whether a page exists also ask fs::exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes a page behind the tools' back: parent folders are created, an old file is replaced, and
// no log entry appears. The temporary stream closes at the end of the statement, so the bytes are
// in the file before the next call reads it.
void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Today's date in the form the log uses, such as 2026-01-02. gmtime_r ignores TZ, which lets
// LogDateIsTheUtcDate change the zone without changing the expected date.
std::string today_utc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

class Wiki : public ::testing::Test {
 protected:
  // Gives a test its own empty data folder. mkdtemp writes the final name into its argument, so
  // tmpl has to be a writable array. XDG_DATA_HOME must be set before the first wiki call, since
  // the wiki's root is found through it. m_root is only a path at this point: a tool call or put()
  // creates the folder.
  void SetUp() override {
    char tmpl[] = "/tmp/ombr-wiki-XXXXXX";
    m_base = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", m_base.c_str(), 1);
    m_root = m_base / "ombrevia" / "wiki";
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the link cycles some
  // tests build do no harm here.
  void TearDown() override { fs::remove_all(m_base); }

  std::string log() { return slurp(m_root / "log.md"); }
  // The log entry expected for one operation, for example "## [2026-01-02] write | notes" and a
  // line break. The path is the argument as the caller typed it, not the file name.
  std::string line(std::string_view op, std::string_view path) {
    return "## [" + today_utc() + "] " + std::string(op) + " | " + std::string(path) + "\n";
  }

  fs::path m_base, m_root;
};

TEST_F(Wiki, RootIsCreatedOwnerOnlyOnEveryCall) {
  EXPECT_EQ(wiki_root_dir(), m_root.string());
  EXPECT_TRUE(fs::is_directory(m_root));
  struct stat st {};
  ASSERT_EQ(stat(m_root.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type, so 0700 means that group and
  // others have no access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The folder is removed between two calls to show that a later call creates it again and does
  // not rely on an earlier one.
  fs::remove_all(m_base / "ombrevia");
  EXPECT_EQ(wiki_list(), "Wiki is empty. Use wiki_write to create your first page.");
  EXPECT_TRUE(fs::is_directory(m_root));
}

TEST_F(Wiki, RefusedPathsAndMissingArguments) {
  // Surrounding blanks and slashes do not count, so "///" is empty. ".." is refused anywhere in
  // the text, even inside a name such as "a..b". The explicit length 3 keeps the NUL in the
  // string, which would otherwise end at "a". A null or a number counts as a missing argument.
  struct Case {
    json::Value call;
    std::string want;
  } cases[] = {
      {args({{"path", ""}, {"content", "x"}}), "Error: Path must not be empty."},
      {args({{"path", " \t "}, {"content", "x"}}), "Error: Path must not be empty."},
      {args({{"path", "///"}, {"content", "x"}}), "Error: Path must not be empty."},
      {args({{"path", "../x"}, {"content", "x"}}), "Error: Path must not contain '..'."},
      {args({{"path", "a..b"}, {"content", "x"}}), "Error: Path must not contain '..'."},
      {args({{"path", std::string("a\0b", 3)}, {"content", "x"}}),
       "Error: Path must not contain a NUL character."},
      {args({{"path", 7}, {"content", "x"}}), "Error: path is required."},
      {args({{"content", "x"}}), "Error: path is required."},
      {args({{"path", "p"}, {"content", nullptr}}), "Error: content is required."},
      {json::Value("notes"), "Error: path is required."},
  };
  for (const auto& c : cases) EXPECT_EQ(wiki_write(c.call), c.want) << json::write_compact(c.call);
  EXPECT_EQ(wiki_patch(args({{"path", "p"}, {"find", ""}})),
            "Error: find is required and must not be empty.");
  EXPECT_EQ(wiki_read(args({{"path", "/"}})), "Error: Path must not be empty.");
  EXPECT_EQ(wiki_delete(args({{"path", "x/../y"}})), "Error: Path must not contain '..'.");
  // Refused calls leave no trace: not even the log has been created.
  EXPECT_FALSE(fs::exists(m_root / "log.md"));
}

TEST_F(Wiki, PathFormsNameOnePageAndAnswersQuoteTheArgument) {
  // The answer and the log quote "/notes" as typed, while the page is stored as notes.md. The next
  // two reads reach the same file without the slash, with the extension and with blanks around the
  // name.
  EXPECT_EQ(wiki_write(args({{"path", "/notes"}, {"content", "hello"}})),
            "Written 5 chars to '/notes'.");
  EXPECT_EQ(slurp(m_root / "notes.md"), "hello");
  EXPECT_EQ(wiki_read(args({{"path", "notes.md"}})), "hello");
  EXPECT_EQ(wiki_read(args({{"path", " notes "}})), "hello");
  // The count is in bytes: three accented letters of two bytes each give 6. The write also
  // replaces "hello" instead of adding to it.
  EXPECT_EQ(wiki_write(args({{"path", "notes"}, {"content", "éèê"}})),
            "Written 6 chars to 'notes'.");
  EXPECT_EQ(log(), line("write", "/notes") + line("write", "notes"));

  // Names with another extension keep it; a bare hidden name gets ".md".
  wiki_write(args({{"path", "a.txt"}, {"content", "t"}}));
  // ".2" counts as an extension, so this page gets no ".md" and is therefore absent from the list
  // at the end.
  wiki_write(args({{"path", "release v1.2"}, {"content", "r"}}));
  wiki_write(args({{"path", ".hidden"}, {"content", "h"}}));
  wiki_write(args({{"path", "deep/er/page"}, {"content", "d"}}));
  EXPECT_TRUE(fs::is_regular_file(m_root / "a.txt"));
  EXPECT_TRUE(fs::is_regular_file(m_root / "release v1.2"));
  EXPECT_TRUE(fs::is_regular_file(m_root / ".hidden.md"));
  EXPECT_TRUE(fs::is_regular_file(m_root / "deep/er/page.md"));
  // The list takes ".md" files, so a.txt and "release v1.2" are left out. log.md is the fourth
  // page, created by the writes themselves.
  EXPECT_EQ(wiki_list(), "Wiki pages (4):\n.hidden.md\ndeep/er/page.md\nlog.md\nnotes.md");
}

TEST_F(Wiki, LinksOutOfTheWikiAreRefused) {
  fs::path outside = m_base / "outside";
  fs::create_directories(outside);
  // Called for its side effect: the root has to exist before links can be placed in it.
  wiki_root_dir();
  fs::create_directory_symlink(outside, m_root / "out");
  // The target does not exist. Following the link on an append would create planted.md outside the
  // wiki, so a check that looked only at existing targets would not be enough.
  fs::create_symlink(outside / "planted.md", m_root / "dangling.md");
  fs::create_directory(m_root / "in");
  fs::create_directory_symlink(m_root / "in", m_root / "alias");

  EXPECT_EQ(wiki_write(args({{"path", "out/x"}, {"content", "c"}})),
            "Error: Path 'out/x' is outside the wiki directory.");
  // This message shows the path without its leading slash, unlike the answers that quote the
  // argument as typed.
  EXPECT_EQ(wiki_append(args({{"path", "/dangling"}, {"content", "c"}})),
            "Error: Path 'dangling' is outside the wiki directory.");
  EXPECT_TRUE(fs::is_empty(outside));
  // A link that stays inside the wiki is fine.
  EXPECT_EQ(wiki_write(args({{"path", "alias/p"}, {"content", "c"}})),
            "Written 1 chars to 'alias/p'.");
  // The page lands in the folder the link points to, so alias/p and in/p are one file.
  EXPECT_EQ(slurp(m_root / "in/p.md"), "c");
}

TEST_F(Wiki, AppendAddsLineBreaksAndNeverLosesAPage) {
  // An unset "before" means the page does not exist yet. A line break goes in front only when the
  // old text lacks one, and one always follows the content, so "xyz" plus "abc" gives "xyz\nabc\n"
  // and empty content still gives "\n".
  struct Case {
    std::optional<std::string> before;
    std::string content, after;
  } cases[] = {
      {std::nullopt, "abc", "abc\n"},
      {"xyz", "abc", "xyz\nabc\n"},
      {"xyz\n", "abc", "xyz\nabc\n"},
      {std::nullopt, "", "\n"},
  };
  for (const auto& c : cases) {
    // Removes the page of the case before, which would otherwise be the starting text of a case
    // that expects none.
    fs::remove(m_root / "p.md");
    if (c.before) put(m_root / "p.md", *c.before);
    // The count is the size of the argument, without the line breaks that the append adds.
    EXPECT_EQ(wiki_append(args({{"path", "p"}, {"content", c.content}})),
              "Appended " + std::to_string(c.content.size()) + " chars to 'p'.");
    EXPECT_EQ(slurp(m_root / "p.md"), c.after);
  }
  // Four appends have succeeded by now and there is still no log: unlike write, patch and delete,
  // append makes no entry.
  EXPECT_FALSE(fs::exists(m_root / "log.md"));

  // The bytes FF FE are not valid UTF-8. The append has to fail and leave the file untouched,
  // since rewriting it from text it could not read would destroy the page.
  put(m_root / "bin.md", "\xff\xfe keep me");
  std::string answer = wiki_append(args({{"path", "bin"}, {"content", "more"}}));
  EXPECT_TRUE(answer.starts_with("Error appending to 'bin': ")) << answer;
  EXPECT_EQ(slurp(m_root / "bin.md"), "\xff\xfe keep me");
}

TEST_F(Wiki, PatchReplacesTheFirstOccurrenceOnly) {
  put(m_root / "p.md", "one two one");
  EXPECT_EQ(wiki_patch(args({{"path", "p"}, {"find", "one"}, {"replace", "1"}})),
            "Patched 'p': replaced first occurrence.");
  EXPECT_EQ(slurp(m_root / "p.md"), "1 two one");
  // Without "replace" the found text is simply deleted.
  wiki_patch(args({{"path", "p"}, {"find", " two"}}));
  EXPECT_EQ(slurp(m_root / "p.md"), "1 one");
  // The search text is compared with its case, so "ONE" does not match the remaining "one".
  EXPECT_EQ(wiki_patch(args({{"path", "p"}, {"find", "ONE"}})),
            "Text not found in 'p'. No changes made.");
  EXPECT_EQ(wiki_patch(args({{"path", "sub/missing"}, {"find", "x"}})),
            "Page 'sub/missing' not found.");
  // Patching a missing page must not create its folder on the way.
  EXPECT_FALSE(fs::exists(m_root / "sub"));
  // Two of the four patches changed a page, and those two are logged.
  EXPECT_EQ(log(), line("patch", "p") + line("patch", "p"));
}

TEST_F(Wiki, ReadAnswersForMissingAndEmptyPages) {
  const std::string index_text =
      "index.md not found — wiki is empty or index hasn't been created yet. Call wiki_list to "
      "see what's stored.";
  // These names get the index hint, with no ".md" ending or with several. The match is made on the
  // argument as typed and with its case, so "/index" and "Index" below get the ordinary answer.
  for (const char* p : {"index", "index.md", "index.md.md"})
    EXPECT_EQ(wiki_read(args({{"path", p}})), index_text) << p;
  for (const char* p : {"/index", "Index", "other"})
    EXPECT_EQ(wiki_read(args({{"path", p}})),
              std::string("Page '") + p +
                  "' not found. Use wiki_list or wiki_search to find available pages.");
  // A page of zero bytes gets a message, while one holding just white space is returned as it is.
  put(m_root / "empty.md", "");
  put(m_root / "blank.md", " \n\n");
  EXPECT_EQ(wiki_read(args({{"path", "empty"}})), "Page 'empty' exists but is empty.");
  EXPECT_EQ(wiki_read(args({{"path", "blank"}})), " \n\n");
  // A folder whose name ends in ".md" is not a page, so reading it answers "not found".
  fs::create_directory(m_root / "dir.md");
  EXPECT_EQ(wiki_read(args({{"path", "dir"}})),
            "Page 'dir' not found. Use wiki_list or wiki_search to find available pages.");
}

TEST_F(Wiki, DeleteAndTheLogAsAPage) {
  EXPECT_EQ(wiki_delete(args({{"path", "nope"}})), "Page 'nope' not found.");
  EXPECT_FALSE(fs::exists(m_root / "log.md"));

  // The new content is written first and the log entry added after it, so overwriting the log
  // still ends with a record of the write.
  wiki_write(args({{"path", "log.md"}, {"content", "fresh\n"}}));
  EXPECT_EQ(log(), "fresh\n" + line("write", "log.md"));
  // The entry is made after the deletion, so the log comes back at once with its own deletion as
  // the sole line.
  EXPECT_EQ(wiki_delete(args({{"path", "log"}})), "Deleted 'log'.");
  EXPECT_EQ(log(), line("delete", "log"));

  // Here the name exists but is a folder. The answer is an error and not "not found", and the log
  // stays as it was because nothing was deleted.
  fs::create_directory(m_root / "folder.md");
  EXPECT_TRUE(wiki_delete(args({{"path", "folder"}})).starts_with("Error deleting 'folder': "));
  EXPECT_EQ(log(), line("delete", "log"));
}

TEST_F(Wiki, LogDateIsTheUtcDate) {
  // Fourteen hours east and twelve west of Greenwich: at most hours the local
  // date differs from the UTC date in one of them.
  const char* old_tz = getenv("TZ");
  // The signs in these zone names are reversed: Etc/GMT-14 is fourteen hours ahead of UTC. The log
  // is removed in each round so that it holds a single line to compare, and tzset makes the C
  // library take up the new TZ.
  for (const char* tz : {"Etc/GMT-14", "Etc/GMT+12"}) {
    setenv("TZ", tz, 1);
    tzset();
    fs::remove(m_root / "log.md");
    wiki_write(args({{"path", "p"}, {"content", "x"}}));
    EXPECT_EQ(log(), line("write", "p")) << tz;
  }
  if (old_tz)
    setenv("TZ", old_tz, 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(Wiki, EmptyWiki) {
  EXPECT_EQ(wiki_list(), "Wiki is empty. Use wiki_write to create your first page.");
  // The answer quotes the query in lower case, the form used for matching.
  EXPECT_EQ(wiki_search(args({{"query", "X"}})), "No wiki pages match 'x'.");
  EXPECT_EQ(wiki_lint(), "Wiki is empty — nothing to lint.");
}

TEST_F(Wiki, ListWalksFoldersAndSkipsOtherFiles) {
  // Six of the nine files are pages. t.txt, caps.MD and a file named just ".md" are not, while a
  // folder named x.md is walked like another folder. Sorting goes by byte value, which puts "B.md"
  // before "b.md".
  for (const char* p : {"b.md", "B.md", "index.md", "log.md", "sub/c.md", "x.md/inner.md", "t.txt",
                        "caps.MD", ".md"})
    put(m_root / p, "w");
  EXPECT_EQ(wiki_list(), "Wiki pages (6):\nB.md\nb.md\nindex.md\nlog.md\nsub/c.md\nx.md/inner.md");
}

TEST_F(Wiki, WalkEndsOnLinkCyclesAndStaysInside) {
  put(m_root / "a/page.md", "loop text");
  // One link leads back to the root and one to its own folder, so a walk that followed links
  // without remembering where it had been would not end, or would list a/page.md many times.
  fs::create_directory_symlink(m_root, m_root / "a/up");
  fs::create_directory_symlink(m_root / "a", m_root / "a/self");
  // The same text lies outside the wiki, reachable through a folder link and through a file link.
  // If either were followed, the search below would show it.
  put(m_base / "outside/secret.md", "loop text");
  fs::create_directory_symlink(m_base / "outside", m_root / "out");
  fs::create_symlink(m_base / "outside/secret.md", m_root / "leak.md");
  EXPECT_EQ(wiki_list(), "Wiki pages (1):\na/page.md");
  EXPECT_EQ(wiki_search(args({{"query", "loop"}})),
            "Search results for 'loop':\n\n**a/page.md**\n  > loop text");
}

TEST_F(Wiki, SearchLinesAndQueries) {
  // Five lines contain "apple", and a page shows at most its first three matches. The carriage
  // return after "apple 2" must not reach the output.
  put(m_root / "five.md", "Apple 1\napple 2\r\nnope\nAPPLE 3\napple 4\napple 5");
  put(m_root / "across.md", "pine\napple? no: foo\nbar");
  // A query of blanks alone is refused, but blanks around other text are kept and matched, as the
  // next query shows: "apple " does not find "apple?" in across.md.
  EXPECT_EQ(wiki_search(args({{"query", "   "}})), "Error: query is required.");
  EXPECT_EQ(wiki_search(args({{"query", 3}})), "Error: query is required.");
  EXPECT_EQ(wiki_search(args({{"query", "APPLE "}})),
            "Search results for 'apple ':\n\n**five.md**\n  > Apple 1\n  > apple 2\n  > APPLE 3");
  // The query is matched against the whole page, so "o\nb" is found across the break in
  // "foo\nbar". No single line contains it, so the page is named without a quoted line.
  EXPECT_EQ(wiki_search(args({{"query", "O\nB"}})),
            "Search results for 'o\nb':\n\n**across.md**\n");
  EXPECT_EQ(wiki_search(args({{"query", " NOPE"}})), "No wiki pages match ' nope'.");
  // Non-ASCII text is lower-cased in full.
  put(m_root / "greek.md", "ΣΟΦΊΑ");
  // Matching uses lower-cased text, but the quoted line keeps its original capitals.
  EXPECT_EQ(wiki_search(args({{"query", "σοφία"}})),
            "Search results for 'σοφία':\n\n**greek.md**\n  > ΣΟΦΊΑ");
  // The log is a page like any other.
  fs::remove(m_root / "five.md");
  fs::remove(m_root / "across.md");
  fs::remove(m_root / "greek.md");
  wiki_write(args({{"path", "w"}, {"content", "x"}}));
  // The page w holds just "x", so the hit comes from the entry its write left in the log. The
  // substr call drops the line break that line() adds, as quoted lines are shown without it.
  EXPECT_EQ(wiki_search(args({{"query", "write"}})),
            "Search results for 'write':\n\n**log.md**\n  > " +
                line("write", "w").substr(0, line("write", "w").size() - 1));
}

TEST_F(Wiki, LintReportOfASmallWiki) {
  // Each line tries one link form. Blanks around a target are trimmed, and a target given twice is
  // reported twice. A web address, a "#part" suffix, a title and a missing ")" are not reported as
  // broken, nor is "old.md)" without a "](" before it. "deepest" is enough to mention sub/deep.md,
  // because a page counts as indexed when its bare name occurs anywhere in the text.
  put(m_root / "index.md",
      "Intro about old.md) and more\n"
      "- [Notes](notes.md)\n- [Gone]( gone.md )\n- [Gone again](gone.md)\n"
      "- [Web](https://example.com/readme.md)\n- [Part](notes.md#part)\n"
      "- [Titled](notes.md \"title\")\n- see sub/index.md\n- [Open](dangling.md\n- mentions "
      "deepest\n");
  put(m_root / "notes.md", "Some notes here");
  put(m_root / "blank.md", "  \n\t\n");
  put(m_root / "sub/deep.md", "deep words");
  put(m_root / "sub/index.md", "sub index");
  put(m_root / "log.md",
      "# Log\n## [2026-01-02] write | notes\nfree text\n## [2026-01-03] patch | x\n");
  // Six pages are the four content pages, among them sub/index.md, plus the top index and the log.
  // The words add up as 29 in the index, 3 + 0 + 2 + 2 in the content pages and 14 in the log.
  // "Issues (3)" counts the bullets, not the names under them, so blank.md appears in two.
  EXPECT_EQ(wiki_lint(),
            "Wiki health check\n"
            "Pages: 6 (4 content + index + log)\n"
            "Words: ~50\n"
            "log.md: 2 entries, last: ## [2026-01-03] patch | x\n"
            "\n"
            "Issues (3):\n"
            "  • Empty page: blank.md\n"
            "  • Pages not in index.md (1):\n"
            "      - blank.md\n"
            "  • Broken links in index.md (2):\n"
            "      - gone.md\n"
            "      - gone.md");
}

TEST_F(Wiki, LintEdgeCases) {
  put(m_root / "log.md", "## [2026-01-02] write | a\n");
  // The words "index + log" are fixed text, printed even with no index there. A missing index is
  // no issue while there are no content pages to list.
  EXPECT_EQ(wiki_lint(),
            "Wiki health check\nPages: 1 (0 content + index + log)\nWords: ~5\n"
            "log.md: 1 entries, last: ## [2026-01-02] write | a\n\nNo issues found.");
  put(m_root / "log.md", "no entries\n");
  // A page that is not valid UTF-8 is reported as empty and adds no words, so the 2 words come
  // from the log.
  put(m_root / "a.md", "\xff bad bytes");
  EXPECT_EQ(wiki_lint(),
            "Wiki health check\nPages: 2 (1 content + index + log)\nWords: ~2\n"
            "log.md: 0 entries, last: (none)\n\nIssues (2):\n  • Empty page: a.md\n"
            "  • index.md missing — 1 pages have no index entry.");
  fs::remove(m_root / "log.md");
  put(m_root / "a.md", "fine");
  // The bare "a" is enough to mention a.md, with no link needed. Two words here and one in a.md
  // make 3.
  put(m_root / "index.md", "contains a");
  EXPECT_EQ(wiki_lint(),
            "Wiki health check\nPages: 2 (1 content + index + log)\nWords: ~3\n"
            "log.md: not created yet\n\nNo issues found.");
}

TEST_F(Wiki, LintReadsNoIndexFromOutside) {
  // The outside file contains "notes", so reading it through the link would make notes.md count as
  // indexed. The report lists the page as not indexed and counts one word, that of notes.md.
  put(m_base / "outside.md", "notes");
  put(m_root / "notes.md", "text");
  fs::create_symlink(m_base / "outside.md", m_root / "index.md");
  EXPECT_EQ(
      wiki_lint(),
      "Wiki health check\nPages: 1 (1 content + index + log)\nWords: ~1\n"
      "log.md: not created yet\n\nIssues (1):\n  • Pages not in index.md (1):\n      - notes.md");
}

// An append depends on how the old text ends, so two overlapping appends could overwrite each
// other's line. Four threads with 25 appends each must leave 100 line breaks, one per call.
TEST_F(Wiki, ConcurrentAppendsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i)
        wiki_append(args({{"path", "shared"}, {"content", "t" + std::to_string(t)}}));
    });
  for (auto& th : threads) th.join();
  std::string text = slurp(m_root / "shared.md");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100);
}

TEST(WikiText, TrimLowerAndLossy) {
  // White space here goes beyond ASCII: the no-break space, the ideographic space and the
  // paragraph separator are trimmed too, while the blank inside stays.
  EXPECT_EQ(trim_white_space("\u00a0\u3000 a b\u2029\n"), "a b");
  EXPECT_EQ(trim_white_space("\u200b"), "\u200b");  // zero width space is no White_Space
  // Lower-casing can change the length: "İ" becomes "i" plus a combining dot. A capital sigma at
  // the end of a word becomes the final form "ς".
  EXPECT_EQ(text::to_lower("ÀB İ ΟΔΟΣ"), "àb i̇ οδος");
  // The stray FF and the cut-off pair E2 82 each become one replacement character, and the letter
  // after them survives. The literal is split because a hex escape takes in all hex digits that
  // follow, so "\xffb" would not be FF and then "b".
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b\xe2\x82"
                       "c\xf0\x9f\x98\x80"),
            "a\uFFFDb\uFFFDc😀");
  // The no-break space separates words as well, and the blanks at both ends add none.
  EXPECT_EQ(text::count_words(" one\u00a0two\tthree  "), 3u);
  // "aé" is three bytes, with "é" at offsets 1 and 2. Offset 2 is inside it, so the boundary moves
  // back to 1.
  EXPECT_EQ(utf8_floor_boundary("aé", 2), 1u);
}

}  // namespace
