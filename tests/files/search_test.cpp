/*
 * Runs the name search, the text search, the search for old files and the tree drawing over small
 * folders built at run time, passing JSON arguments and comparing the text that comes back. The
 * order in which a folder lists its entries is not fixed, so answers of several lines are mostly
 * compared through lines_of, as a multiset; exact text is compared where the layout or the tool's
 * sorting leaves one order. Ages are measured from a `now` passed in, against file times set by
 * hand, so the clock plays no part.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "files/fixtures.h"
#include "tools/file_search.h"

namespace ombr::files {
namespace {

using ombr::testing::TempDir;
namespace fx = ombr::testing;

json::Value args(json::Object o) {
  return json::Value(std::move(o));
}
// With no allowed folders set, the searches may start anywhere and follow links to any place.
const ToolContext kAnywhere{};

// Keeps repeated lines, unlike a set, so a path reported twice makes the comparison fail.
std::multiset<std::string> lines_of(const std::string& text) {
  std::multiset<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

TEST(Glob, Matching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "a.TXT", false},
      {"?.md", "a.md", true},
      {"?.md", "ab.md", false},
      {"?.md", "\xC3\xA9.md", false},
      {"??.md", "\xC3\xA9.md", true},
      {"a*b*c", "abxbc", true},
      {"a*b*c", "abxbd", false},
      {"*", "anything", true},
      {"", "a", false},
      {"*a*", "bab", true},
      {"report_*", "report_", true},
      {"**", "", true},
      {"a?", "a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// d/l0/l1/.../l11, with a file f<i>.txt holding "needle" in each level i.
std::string make_chain(const TempDir& d) {
  std::string dir = d / "root";
  fx::make_dirs(dir);
  // Level 0 is root itself and level i lies i folders below it. Each pass fills the current
  // folder, then steps down and creates the next; the last pass has no step left, so its make_dirs
  // meets a folder that already exists.
  for (int i = 0; i <= 11; ++i) {
    fx::write_bytes(dir + "/f" + std::to_string(i) + ".txt", "needle\n");
    fx::write_bytes(dir + "/old" + std::to_string(i), "");
    // Both the access and the modification time become second 1000, which lets the caller choose
    // the age through `now`.
    timespec t[2] = {{1000, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, (dir + "/old" + std::to_string(i)).c_str(), t, 0);
    if (i < 11) dir += "/l" + std::to_string(i + 1);
    fx::make_dirs(dir);
  }
  return d / "root";
}

int deepest(const std::string& text, const std::string& stem) {
  int best = -1;
  // Searching for "/f1" also hits "/f10.txt", but that does no harm: the loop keeps the highest
  // number found, and no number above 11 exists to pass for 10 or 11.
  for (int i = 0; i <= 11; ++i)
    if (text.find("/" + stem + std::to_string(i)) != std::string::npos) best = i;
  return best;
}

TEST(Searches, DepthLimits) {
  TempDir d;
  std::string root = make_chain(d);
  std::string names = search_files(args({{"pattern", "f*.txt"}, {"directory", root}}), kAnywhere);
  EXPECT_EQ(deepest(names, "f"), 10);  // level-10 folder listed, level 11 never opened
  std::string hits = search_in_files(args({{"query", "needle"}, {"directory", root}}), kAnywhere);
  EXPECT_EQ(deepest(hits, "f"), 8);
  // This `now` makes every old file 31 days old, just past the default limit of 30, so only the
  // depth decides which are reported. The three walks stop at different levels: 10, 8 and 6.
  std::string old = find_old_files_at(args({{"directory", root}}), kAnywhere, 1000 + 31 * 86400);
  EXPECT_EQ(deepest(old, "old"), 6);
  // Depth first: a folder's own path before the paths inside it.
  std::string dirs = search_files(args({{"pattern", "l*"}, {"directory", root}}), kAnywhere);
  EXPECT_EQ(dirs, root + "/l1\n" + root + "/l1/l2\n" + root + "/l1/l2/l3\n" + root +
                      "/l1/l2/l3/l4\n" + root + "/l1/l2/l3/l4/l5\n" + root +
                      "/l1/l2/l3/l4/l5/l6\n" + root + "/l1/l2/l3/l4/l5/l6/l7\n" + root +
                      "/l1/l2/l3/l4/l5/l6/l7/l8\n" + root + "/l1/l2/l3/l4/l5/l6/l7/l8/l9\n" + root +
                      "/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10\n" + root +
                      "/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/l11");
}

TEST(SearchFiles, NamesFilesAndFolders) {
  TempDir d;
  fx::write_bytes(d / "a.txt", "");
  fx::write_bytes(d / "a.TXT", "");
  fx::make_dirs(d / "notes.txt");
  EXPECT_EQ(
      lines_of(search_files(args({{"pattern", "*.txt"}, {"directory", d.path()}}), kAnywhere)),
      (std::multiset<std::string>{d / "a.txt", d / "notes.txt"}));
  // An empty pattern matches only an empty name, so it finds nothing rather than everything.
  EXPECT_EQ(search_files(args({{"pattern", ""}, {"directory", d.path()}}), kAnywhere),
            "No files matching '' found in '" + d.path() + "'");
  // The folder as sent starts every path.
  std::string slash = d.path() + "/";
  // A trailing slash on the folder must not turn into a double slash in the results.
  EXPECT_EQ(search_files(args({{"pattern", "a.TXT"}, {"directory", slash}}), kAnywhere),
            d / "a.TXT");
}

TEST(SearchInFiles, MatchingRules) {
  TempDir d;
  // Reported lines lose the blanks and the carriage return at their ends but keep the tab inside.
  // Lines that do not match still count, so the last one is number 4.
  fx::write_bytes(d / "a.txt", "an invoice\r\n  INVOICE total  \nnothing\nInvoice\tdue\n");
  fx::write_bytes(d / "b.py", "invoice = 1\n");
  fx::write_bytes(d / "latin.txt", "invoice caf\xE9\n");  // not UTF-8: passed over
  // Lower-casing depends on position: the sigma that ends the word becomes CF 82, the others CF
  // 83. Mapping each letter alone would give CF 83 at the end too and miss the query below.
  fx::write_bytes(d / "greek.txt", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3 here\n");  // ΣΟΦΟΣ
  EXPECT_EQ(
      lines_of(search_in_files(args({{"query", "Invoice"}, {"directory", d.path()}}), kAnywhere)),
      (std::multiset<std::string>{d / "a.txt:1: an invoice", d / "a.txt:2: INVOICE total",
                                  d / "a.txt:4: Invoice\tdue", d / "b.py:1: invoice = 1"}));
  EXPECT_EQ(search_in_files(
                args({{"query", "INVOICE"}, {"directory", d.path()}, {"file_pattern", "*.py"}}),
                kAnywhere),
            d / "b.py:1: invoice = 1");
  EXPECT_EQ(search_in_files(args({{"query", "Nowhere"}, {"directory", d.path()}}), kAnywhere),
            "No matches for 'nowhere' found in '" + d.path() + "'");
  // Full Unicode lower-casing, final sigma included.
  EXPECT_EQ(search_in_files(args({{"query", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82"},
                                  {"directory", d.path()}}),
                            kAnywhere),
            d / "greek.txt:1: \xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3 here");
  // A query cannot reach across a line end.
  EXPECT_TRUE(search_in_files(args({{"query", "invoice\r"}, {"directory", d.path()}}), kAnywhere)
                  .starts_with("No matches"));
}

TEST(SearchInFiles, StopsAtFifty) {
  TempDir d;
  std::string many;
  for (int i = 1; i <= 60; ++i) many += "hit " + std::to_string(i) + "\n";
  fx::make_dirs(d / "one");
  fx::write_bytes(d / "one/f.txt", many);
  std::string out = search_in_files(args({{"query", "hit"}, {"directory", d / "one"}}), kAnywhere);
  // Fifty lines are joined by 49 line ends, with none after the last.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 49);
  EXPECT_TRUE(out.ends_with(d / "one/f.txt:50: hit 50"));

  std::string thirty;
  for (int i = 1; i <= 30; ++i) thirty += "hit\n";
  fx::make_dirs(d / "two");
  fx::write_bytes(d / "two/x.txt", thirty);
  fx::write_bytes(d / "two/y.txt", thirty);
  ASSERT_EQ(::mkfifo((d / "two/z.fifo").c_str(), 0600), 0);  // must not hang the walk
  out = search_in_files(args({{"query", "hit"}, {"directory", d / "two"}}), kAnywhere);
  auto count = [&](const std::string& file) {
    size_t n = 0;
    for (size_t at = out.find(file); at != std::string::npos; at = out.find(file, at + 1)) ++n;
    return n;
  };
  auto xs = count("/x.txt:"), ys = count("/y.txt:");
  EXPECT_EQ(xs + ys, 50);
  // The limit of 50 holds for the whole search, not per file. Whichever file is read first gives
  // all its 30 hits and leaves 20 for the other.
  EXPECT_TRUE((xs == 30 && ys == 20) || (xs == 20 && ys == 30)) << xs << " " << ys;
}

TEST(SearchInFiles, LargeFiles) {
  TempDir d;
  std::string filler(200'000, 'x');
  filler += "\n";
  // Text whose first read ends inside a two-byte character, found at its end.
  std::string text = std::string(65'535, 'a') + "\xC3\xA9\n" + filler + "the needle\n";
  fx::write_bytes(d / "big.txt", text);
  // Binary from the start, though a needle follows.
  fx::write_bytes(d / "big.bin", "\xFF\xFE" + filler + "needle\n");
  EXPECT_EQ(search_in_files(args({{"query", "needle"}, {"directory", d.path()}}), kAnywhere),
            d / "big.txt:3: the needle");
}

TEST(FindOldFiles, DayBoundary) {
  TempDir d;
  const int64_t now = 2'000'000'000;
  auto age = [&](const std::string& name, int64_t seconds) {
    fx::write_bytes(d / name, "");
    timespec t[2] = {{now - seconds, 0}, {now - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (d / name).c_str(), t, 0), 0);
  };
  // A file must be strictly older than the limit: 30 days exactly is left out, one second more is
  // listed. The age shown is in whole days rounded down, so 45 days and 3 hours reads as 45.
  age("exactly30", 30 * 86400);
  age("just_over30", 30 * 86400 + 1);
  age("d45h3.log", 45 * 86400 + 3 * 3600);
  age("fresh", 0);
  age("one_second", 1);
  age("future", -100);
  EXPECT_EQ(
      lines_of(find_old_files_at(args({{"directory", d.path()}}), kAnywhere, now)),
      (std::multiset<std::string>{d / "just_over30 (30 days old)", d / "d45h3.log (45 days old)"}));
  EXPECT_EQ(find_old_files_at(
                args({{"directory", d.path()}, {"older_than_days", 45}, {"pattern", "*.log"}}),
                kAnywhere, now),
            d / "d45h3.log (45 days old)");
  EXPECT_EQ(lines_of(find_old_files_at(args({{"directory", d.path()}, {"older_than_days", 0}}),
                                       kAnywhere, now))
                .size(),
            4u);  // everything but "fresh" and "future"
  // The limit in seconds does not fit in 64 bits. A wrapped product would be 2^64 - 86,400, or
  // -86,400 when read as signed, and every file here would count as older.
  EXPECT_EQ(find_old_files_at(args({{"directory", d.path()}, {"older_than_days", UINT64_MAX}}),
                              kAnywhere, now),
            "No files older than 18446744073709551615 days found in '" + d.path() + "'");
}

TEST(Tree, DrawingAndDepth) {
  TempDir d;
  fx::write_bytes(d / "Z.txt", "");
  fx::make_dirs(d / "docs/deeper/deepest");
  fx::write_bytes(d / "docs/a.md", "");
  fx::make_link(d / "docs", d / "zlink");
  auto tree = [&](json::Object more) {
    more["path"] = d.path();
    return list_directory_tree(args(std::move(more)), kAnywhere);
  };
  // Names sort by byte value, so the capital Z comes before the small d. Depth 1 opens docs but
  // not deeper, and zlink is drawn as a plain name without a slash, its target not entered.
  EXPECT_EQ(tree({{"max_depth", 1}}),
            "\u251C\u2500\u2500 Z.txt\n"
            "\u251C\u2500\u2500 docs/\n"
            "\u2502   \u251C\u2500\u2500 a.md\n"
            "\u2502   \u2514\u2500\u2500 deeper/\n"
            "\u2514\u2500\u2500 zlink");
  EXPECT_EQ(tree({{"max_depth", 0}}),
            "\u251C\u2500\u2500 Z.txt\n\u251C\u2500\u2500 docs/\n\u2514\u2500\u2500 zlink");
  // A string or a fraction counts as absent (3); more than 6 counts as 6.
  EXPECT_EQ(tree({{"max_depth", "1"}}), tree({}));
  EXPECT_EQ(tree({{"max_depth", 2.5}}), tree({{"max_depth", 3}}));
  EXPECT_EQ(tree({{"max_depth", 10}}), tree({{"max_depth", 6}}));
  EXPECT_NE(tree({}).find("deepest/"), std::string::npos);
  // A folder that does not exist gives an empty drawing, not an error text.
  EXPECT_EQ(list_directory_tree(args({{"path", d / "none"}}), kAnywhere), "");
}

TEST(Searches, LinksOutsideTheAllowedFolders) {
  TempDir d;
  fx::make_dirs(d / "in/sub");
  fx::make_dirs(d / "out");
  fx::write_bytes(d / "out/secret.txt", "needle\n");
  fx::write_bytes(d / "in/sub/ok.txt", "needle\n");
  fx::make_link(d / "out", d / "in/needle_link");
  fx::make_link(d / "in/sub", d / "in/inner_link");
  ToolContext confined{.allowed_dirs = {d / "in"}};
  json::Value find_all = args({{"pattern", "*"}, {"directory", d / "in"}});
  // The inside link leads to sub, which is entered once: through the link or
  // by its own name, whichever the listing gives first.
  auto found = lines_of(search_files(find_all, confined));
  EXPECT_EQ(found.count(d / "in/sub/ok.txt") + found.count(d / "in/inner_link/ok.txt"), 1u);
  // Either path to ok.txt is valid, so both are taken out once their count is checked. What
  // remains must match exactly: needle_link is listed by name, but nothing behind it appears.
  found.erase(d / "in/sub/ok.txt");
  found.erase(d / "in/inner_link/ok.txt");
  EXPECT_EQ(found,
            (std::multiset<std::string>{d / "in/sub", d / "in/needle_link", d / "in/inner_link"}));
  auto hits =
      lines_of(search_in_files(args({{"query", "needle"}, {"directory", d / "in"}}), confined));
  EXPECT_EQ(hits.size(), 1u);
  EXPECT_EQ(
      hits.count(d / "in/sub/ok.txt:1: needle") + hits.count(d / "in/inner_link/ok.txt:1: needle"),
      1u);
  // Without folders the searches follow the link.
  EXPECT_NE(search_in_files(args({{"query", "needle"}, {"directory", d / "in"}}), kAnywhere)
                .find("needle_link/secret.txt:1: needle"),
            std::string::npos);
  // The call carries no pattern, and the answer is still the refusal of the folder.
  EXPECT_TRUE(
      search_files(args({{"directory", d / "out"}}), confined).starts_with("Access denied"));
}

}  // namespace
}  // namespace ombr::files
