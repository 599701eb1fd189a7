/*
 * Checks the path guard against a real folder tree with links, then the file tools that sit behind
 * it. check_allowed_path answers with a refusal text or nothing, so an empty result means
 * admitted; guard_path answers with the path to use or with an error. Every test runs on its own
 * tree, freshly built by the fixture. Some tests go on to call the read, write, move and delete
 * tools with a ToolContext, to show that a refusal stops the operation itself and not only the
 * check.
 */
#include "tools/guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "files/fixtures.h"
#include "tools/file_tools.h"

namespace ombr {
namespace {

using testing::TempDir;

// root/allowed      the allowed folder, with sub/, file.txt and links
// root/allowed2     a sibling sharing the name as a prefix
// root/outside      not allowed
class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::make_dirs(root / "allowed/sub");
    testing::make_dirs(root / "allowed2");
    testing::make_dirs(root / "outside");
    testing::write_bytes(root / "allowed/file.txt", "in");
    testing::write_bytes(root / "outside/secret", "out");
    testing::make_link(root / "outside", root / "allowed/link_out");
    // A relative target is read from the folder holding the link, so this one names
    // root/outside/new.txt. SetUp does not create that file: the guard must follow the link to see
    // where a write would land.
    testing::make_link("../outside/new.txt", root / "allowed/dangling_out");
    testing::make_link("sub", root / "allowed/link_in");
    testing::make_link(root / "allowed/sub/later.txt", root / "allowed/dangling_in");
    testing::make_link(root / "allowed", root / "alias");
    testing::make_link(root / "allowed/file.txt", root / "outside/link_to_inside");
    allowed = {root / "allowed"};
  }
  TempDir root;
  std::vector<std::string> allowed;
};

TEST_F(Guard, RefusesEveryWayOut) {
  struct Case {
    std::string rel;
    bool admitted;
  };
  // Links are followed before ".." is applied: allowed/link_out/../x goes to outside, up to root
  // and on to root/x, whereas dropping "link_out/.." as mere text would give allowed/x and admit
  // it. Parts that do not exist yet are fine as long as the place stays inside.
  const Case cases[] = {
      {"allowed", true},
      {"allowed/", true},
      {"allowed/file.txt", true},
      {"allowed/new.txt", true},
      {"allowed/new/deeper/f.txt", true},
      {"allowed/sub/../file.txt", true},
      {"allowed/./sub//x", true},
      {"allowed/link_in/x", true},
      {"allowed/dangling_in", true},
      {"alias/file.txt", true},  // a link leading into the folder
      {"allowed/link_out", false},
      {"allowed/link_out/secret", false},
      {"allowed/link_out/new.txt", false},
      {"allowed/link_out/../x", false},  // ".." after a link leaves from the link's target
      {"allowed/dangling_out", false},
      {"allowed/missing/../../outside/f", false},
      {"allowed/../outside/new.txt", false},
      {"allowed/sub/../../allowed2/x", false},
      {"allowed2/x", false},  // "allowed" is not a prefix of "allowed2"
      {"outside/secret", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The empty case must stay an empty string; joined to root it would test a path below root
    // instead.
    std::string path = c.rel.empty() ? "" : root / c.rel;
    EXPECT_EQ(!check_allowed_path(path, allowed).has_value(), c.admitted) << c.rel;
  }
  // Relative paths are taken against the current folder, which lies outside.
  EXPECT_TRUE(check_allowed_path("file.txt", allowed));
  EXPECT_TRUE(check_allowed_path(".", allowed));
}

TEST_F(Guard, RelativePathInsideTheCurrentFolder) {
  char old[4096];
  ASSERT_TRUE(::getcwd(old, sizeof old));
  ASSERT_EQ(::chdir((root / "allowed/sub").c_str()), 0);
  // The answers depend on the current folder, so both are taken before it is put back. From
  // allowed/sub, ../file.txt means allowed/file.txt and ../../outside/secret means
  // root/outside/secret.
  auto inside = check_allowed_path("../file.txt", allowed);
  auto outside = check_allowed_path("../../outside/secret", allowed);
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_FALSE(inside);
  EXPECT_TRUE(outside);
}

TEST_F(Guard, FolderListForms) {
  std::string file = root / "allowed/file.txt";
  // A trailing separator, and a folder named through a link, admit the same.
  EXPECT_FALSE(check_allowed_path(file, {root / "allowed/"}));
  EXPECT_FALSE(check_allowed_path(file, {root / "alias"}));
  // One matching entry is enough, wherever it stands in the list.
  EXPECT_FALSE(check_allowed_path(file, {root / "outside", root / "allowed"}));
  // Blank entries admit nothing rather than everything.
  EXPECT_TRUE(check_allowed_path(file, {""}));
  EXPECT_TRUE(check_allowed_path(file, {"  "}));
  // A folder that does not exist admits no existing place.
  EXPECT_TRUE(check_allowed_path(file, {root / "nowhere"}));
  EXPECT_TRUE(check_allowed_path(root / "nowhere/new.txt", {root / "nowhere"}));
}

TEST_F(Guard, RefusalText) {
  std::vector<std::string> dirs = {root / "allowed", "/x/y/"};
  EXPECT_EQ(check_allowed_path("../etc", dirs).value_or(""),
            "Access denied: '../etc' is outside the allowed folders. You MUST use an absolute "
            "path within one of these allowed folders: " +
                root / "allowed" + ", /x/y/. Do not use relative paths like '.' or '~'.");
  EXPECT_EQ(check_allowed_path("", dirs).value_or("").substr(0, 19), "Access denied: '' i");
}

TEST_F(Guard, NulBytesNeverReachTheFileSystem) {
  std::string path = root / "allowed/file.txt";
  // The length is given because a view made from the literal alone would end at its leading NUL
  // and append nothing. Read as a C string, the whole path would stop at allowed/file.txt, an
  // admitted file, and hide the rest.
  path += std::string_view("\0/../../outside/secret", 23);
  for (const auto& dirs : {allowed, std::vector<std::string>{}}) {
    auto r = guard_path(path, dirs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Error: file name contained an unexpected NUL byte");
  }
  // A context without folders admits any place, yet the tool still refuses the NUL.
  ToolContext ctx;
  EXPECT_EQ(files::read_file(json::Value(json::Object{{"path", path}}), ctx),
            "Error: file name contained an unexpected NUL byte");
}

TEST_F(Guard, NoFoldersAdmitsAnythingAsSent) {
  for (std::string p : {"", ".", "../x", "/etc/passwd", "~/a"}) {
    auto r = guard_path(p, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, p);
  }
}

TEST_F(Guard, ToolsWorkOnTheCheckedPlace) {
  // Resolved paths: what was checked is what the tool touches.
  EXPECT_EQ(guard_path(root / "allowed/sub/../file.txt", allowed).value_or(""),
            root / "allowed/file.txt");
  // link_in leads to sub, so the path handed back no longer passes through the link.
  EXPECT_EQ(guard_path(root / "allowed/link_in/n", allowed).value_or(""), root / "allowed/sub/n");
  EXPECT_EQ(guard_path(root / "allowed/link_in", allowed, LastLink::Keep).value_or(""),
            root / "allowed/link_in");
  // A link outside that points in may be read through, but not removed or moved.
  EXPECT_FALSE(check_allowed_path(root / "outside/link_to_inside", allowed));
  // Keep leaves the last name unfollowed, so the place judged is the link itself, in outside, and
  // not the allowed/file.txt it leads to.
  EXPECT_FALSE(guard_path(root / "outside/link_to_inside", allowed, LastLink::Keep));
}

TEST_F(Guard, WriteThroughDanglingLinkCreatesNothingOutside) {
  ToolContext ctx{.allowed_dirs = allowed};
  json::Object args{{"path", root / "allowed/dangling_out"}, {"content", "x"}};
  std::string out = files::write_file(json::Value(args), ctx);
  EXPECT_TRUE(out.starts_with("Access denied: '")) << out;
  EXPECT_NE(::access((root / "outside/new.txt").c_str(), F_OK), 0);

  json::Object move{{"source", root / "allowed/file.txt"}, {"destination", root / "outside/f"}};
  out = files::move_file(json::Value(move), ctx);
  EXPECT_TRUE(out.starts_with("Access denied: '" + root / "outside/f" + "'")) << out;
  json::Object del{{"path", root / "outside/link_to_inside"}};
  EXPECT_TRUE(files::delete_file(json::Value(del), ctx).starts_with("Access denied"));
  // access follows links, so success needs both the link and allowed/file.txt: neither the refused
  // delete nor the refused move took anything away.
  EXPECT_EQ(::access((root / "outside/link_to_inside").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace ombr
