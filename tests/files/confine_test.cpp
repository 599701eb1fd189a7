// The confinement holds while someone swaps links under the tools, and the
// descriptor walk used where openat2 is missing behaves as openat2 does.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "files/fixtures.h"
#include "tools/fd_path.h"
#include "tools/file_search.h"
#include "tools/file_tools.h"
#include "tools/guard.h"

namespace ombr::files {
namespace {

using ombr::testing::TempDir;
namespace fx = ombr::testing;

json::Value args(json::Object o) {
  return json::Value(std::move(o));
}

// Every entry below `dir`, as paths relative to it.
std::set<std::string> tree_of(const std::string& dir, const std::string& rel = "") {
  std::set<std::string> out;
  DIR* d = ::opendir((dir + "/" + rel).c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string sub = rel.empty() ? name : rel + "/" + name;
    out.insert(sub);
    if (e->d_type == DT_DIR) out.merge(tree_of(dir, sub));
  }
  ::closedir(d);
  return out;
}

// Runs each test once with openat2 and once with the walk name by name.
class Confinement : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { use_component_walk_for_tests(GetParam()); }
  void TearDown() override { use_component_walk_for_tests(false); }
};

INSTANTIATE_TEST_SUITE_P(Open, Confinement, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NameByName" : "Openat2"; });

TEST_P(Confinement, SwappedLinksNeverLeadOutside) {
  // Another thread keeps changing where two names inside lead: in/sw is a link
  // pointed now at in/real, now at out; in/flip trades places, over and over,
  // with a link to out (so the folder the guard resolved can turn into a link
  // right after it looked). Whatever the tools meet, nothing outside may be
  // read, made, moved or removed, and no temporary file may be left there.
  TempDir d;
  std::string in = d / "in", out = d / "out";
  fx::make_dirs(in + "/real");
  fx::make_dirs(in + "/flip");
  fx::make_dirs(out);
  fx::write_bytes(in + "/real/f.txt", "inside");
  fx::write_bytes(in + "/flip/f.txt", "inside");
  fx::write_bytes(out + "/f.txt", "OUTSIDE");
  constexpr int kRounds = 300;
  for (int i = 0; i < kRounds; ++i) {
    fx::write_bytes(fmt::format("{}/victim{}", out, i), "keep");
    fx::write_bytes(fmt::format("{}/gone{}", out, i), "keep");
  }
  auto before = tree_of(out);
  fx::make_link("real", in + "/sw");
  fx::make_link(out, in + "/sw_out");
  fx::make_link("real", in + "/sw_in");
  fx::make_link(out, in + "/flip_alt");

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::string sw = in + "/sw", spare = in + "/sw_spare";
    std::string flip = in + "/flip", flip_alt = in + "/flip_alt";
    for (bool outside = false; !stop; outside = !outside) {
      std::string from = in + (outside ? "/sw_out" : "/sw_in");
      ::unlink(spare.c_str());
      ::link(from.c_str(), spare.c_str());  // a second name for that symbolic link
      ::rename(spare.c_str(), sw.c_str());
      ::renameat2(AT_FDCWD, flip.c_str(), AT_FDCWD, flip_alt.c_str(), RENAME_EXCHANGE);
    }
  });

  ToolContext ctx{.allowed_dirs = {in}};
  int read_inside = 0;
  for (int i = 0; i < kRounds; ++i) {
    for (const char* via : {"sw", "flip"}) {
      SCOPED_TRACE(via);
      std::string at = fmt::format("{}/{}/", in, via);
      std::string got = read_file(args({{"path", at + "f.txt"}}), ctx);
      EXPECT_EQ(got.find("OUTSIDE"), std::string::npos);
      read_inside += got == "inside";
      write_file(args({{"path", fmt::format("{}new{}.txt", at, i)}, {"content", "x"}}), ctx);
      write_file(args({{"path", fmt::format("{}doc{}.docx", at, i)}, {"content", "x"}}), ctx);
      create_directory(args({{"path", fmt::format("{}dir{}/deeper", at, i)}}), ctx);
      move_file(args({{"source", fmt::format("{}victim{}", at, i)},
                      {"destination", fmt::format("{}/real/taken{}", in, i)}}),
                ctx);
      delete_file(args({{"path", fmt::format("{}gone{}", at, i)}}), ctx);
      EXPECT_EQ(
          search_in_files(args({{"query", "OUTSIDE"}, {"directory", at}}), ctx).find(":1: OUTSIDE"),
          std::string::npos);
      EXPECT_EQ(list_files(args({{"path", at}}), ctx).find("victim"), std::string::npos);
    }
    EXPECT_TRUE(search_in_files(args({{"query", "OUTSIDE"}, {"directory", in}}), ctx)
                    .starts_with("No matches"));
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(tree_of(out), before);
  EXPECT_EQ(fx::read_bytes(out + "/f.txt"), "OUTSIDE");
  EXPECT_GT(read_inside, 0);  // the swaps did not simply refuse everything
}

TEST_P(Confinement, OpenBelowRefusesLinksAndParents) {
  TempDir d;
  fx::make_dirs(d / "a/b");
  fx::write_bytes(d / "a/b/f", "x");
  fx::make_link("b", d / "a/lnk");
  fx::make_link("f", d / "a/b/flink");
  Fd root(::open(d.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  struct Case {
    const char* rel;
    int flags;
    int err;  // 0: opens
  };
  const Case cases[] = {
      {"a/b/f", O_RDONLY, 0},           {"", O_PATH | O_DIRECTORY, 0},
      {"a//b/./f", O_RDONLY, 0},        {"a/lnk/f", O_RDONLY, ELOOP},
      {"a/lnk", O_PATH, ELOOP},         {"a/b/flink", O_RDONLY, ELOOP},
      {"a/b/flink", O_PATH, ELOOP},     {"a/lnk", O_RDONLY | O_DIRECTORY, ELOOP},
      {"a/../../x", O_RDONLY, EXDEV},   {"..", O_PATH, EXDEV},
      {"/etc/passwd", O_RDONLY, EXDEV}, {"a/missing", O_RDONLY, ENOENT},
      {"a/b/f/x", O_RDONLY, ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto fd = open_below(root.get(), c.rel, c.flags);
    if (c.err == 0)
      EXPECT_TRUE(fd);
    else
      EXPECT_EQ(fd ? 0 : fd.error(), c.err);
  }
  // Folders are made below the descriptor only, and never through a link.
  EXPECT_TRUE(make_dirs_below(root.get(), "a/b/new/deeper", Beneath::Confined));
  EXPECT_EQ(make_dirs_below(root.get(), "a/lnk/x", Beneath::Confined).error(), ELOOP);
  EXPECT_EQ(make_dirs_below(root.get(), "a/b/f/x", Beneath::Confined).error(), EEXIST);
  EXPECT_NE(::access((d / "a/b/new/deeper").c_str(), F_OK), -1);
  EXPECT_EQ(::access((d / "a/b/x").c_str(), F_OK), -1);
}

TEST_P(Confinement, ToolsKeepTheirBehaviourInsideTheFolder) {
  // Links inside that stay inside are followed; writing through a link writes
  // its target; deleting or moving a link acts on the link.
  TempDir d;
  std::string in = d / "in";
  fx::make_dirs(in + "/sub");
  fx::write_bytes(in + "/sub/f.txt", "one\r\ntwo\n");
  fx::make_link("sub", in + "/to_sub");
  fx::make_link("sub/f.txt", in + "/to_f");
  fx::make_link(in + "/sub/later.txt", in + "/dangling");
  ToolContext ctx{.allowed_dirs = {in}};
  EXPECT_EQ(read_file(args({{"path", in + "/to_sub/f.txt"}}), ctx), "one\ntwo");
  EXPECT_EQ(list_files(args({{"path", in + "/to_sub"}}), ctx), "f.txt");
  EXPECT_EQ(write_file(args({{"path", in + "/to_f"}, {"content", "new"}}), ctx),
            "Written 3 bytes to '" + in + "/to_f'");
  EXPECT_EQ(fx::read_bytes(in + "/sub/f.txt"), "new");
  EXPECT_EQ(write_file(args({{"path", in + "/dangling"}, {"content", "made"}}), ctx),
            "Written 4 bytes to '" + in + "/dangling'");
  EXPECT_EQ(fx::read_bytes(in + "/sub/later.txt"), "made");
  EXPECT_EQ(write_file(args({{"path", in + "/to_sub/a/b.txt"}, {"content", ""}}), ctx),
            "Written 0 bytes to '" + in + "/to_sub/a/b.txt'");
  EXPECT_EQ(write_file(args({{"path", in}, {"content", ""}}), ctx),
            "Error writing '" + in + "': Is a directory (os error 21)");
  EXPECT_EQ(create_directory(args({{"path", in + "/to_sub/c/d"}}), ctx),
            "Created directory '" + in + "/to_sub/c/d'");
  EXPECT_NE(get_file_info(args({{"path", in + "/to_sub/c"}}), ctx).find("type: directory"),
            std::string::npos);
  EXPECT_EQ(move_file(args({{"source", in + "/to_f"}, {"destination", in + "/moved_link"}}), ctx),
            "Moved '" + in + "/to_f' \u2192 '" + in + "/moved_link'");
  struct stat st {};
  ASSERT_EQ(::lstat((in + "/moved_link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(delete_file(args({{"path", in + "/to_sub"}}), ctx),
            "Cannot delete directories with this tool.");
  EXPECT_EQ(delete_file(args({{"path", in + "/moved_link"}}), ctx),
            "Deleted '" + in + "/moved_link'");
  EXPECT_EQ(fx::read_bytes(in + "/sub/f.txt"), "new");  // the link went, not its target
  EXPECT_EQ(delete_file(args({{"path", in + "/to_sub/missing"}}), ctx),
            "Error: No such file or directory (os error 2)");
  EXPECT_EQ(tree_of(in),
            (std::set<std::string>{"sub", "sub/f.txt", "sub/later.txt", "sub/a", "sub/a/b.txt",
                                   "sub/c", "sub/c/d", "to_sub", "dangling"}));
}

}  // namespace
}  // namespace ombr::files
