/*
 * Checks where the core keeps its data folder and how the list of allowed folders is loaded,
 * changed and stored. The path rule is tested as a plain function; the other tests start a
 * TestCore on a temporary folder, send it commands through ok() and compare the JSON replies with
 * the bytes of allowed_dirs.json. The list lives both in memory and in that file, so the two are
 * checked apart, and a second core on the same folder shows which of them survives a restart.
 */
#include <gtest/gtest.h>

#include "helpers.h"
#include "core/app_state.h"

namespace ombr::test {
namespace {

// A null pointer stands for an unset variable, and an empty one gives the same result. With
// neither variable usable the path is the relative "ombrevia".
TEST(DataDir, PathFromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* want;
  } cases[] = {
      {"/x/data", "/home/u", "/x/data/ombrevia"},
      {nullptr, "/home/u", "/home/u/.local/share/ombrevia"},
      {"", "/home/u", "/home/u/.local/share/ombrevia"},
      {"relative/dir", "/home/u",
       "/home/u/.local/share/ombrevia"},  // XDG: relative paths are ignored
      {nullptr, nullptr, "ombrevia"},
      {nullptr, "", "ombrevia"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    EXPECT_EQ(data_dir_path(c.xdg, c.home), c.want);
  }
}

TEST(DataDir, CreatedOwnerOnlyAndEmptyAtFirstStart) {
  TempDir tmp;
  // Neither "deep" nor "er" exists yet, so starting the core has to create both levels.
  TestCore core(tmp / "deep/er");
  struct stat st {};
  ASSERT_EQ(::stat(core.data_dir().c_str(), &st), 0);
  // The mask drops the file type bits, which share st_mode with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(core.ok("get_allowed_dirs"), "[]");
  EXPECT_EQ(core.ok("get_jobs"), "[]");
  EXPECT_EQ(core.state().ollama_host.copy(), "http://localhost:11434");
  // Reading at start writes nothing.
  EXPECT_FALSE(fs::exists(core.data_dir() + "/allowed_dirs.json"));
}

TEST(AllowedDirsFile, StartValues) {
  // nullopt means the file is not written at all, which differs from a file whose content is
  // rejected: a missing current file lets the legacy one in.
  struct Case {
    const char* name;
    std::optional<std::string> current;
    std::optional<std::string> legacy;
    const char* want;
  } cases[] = {
      {"legacy copied when current missing", std::nullopt, R"(["/legacy"])", R"(["/legacy"])"},
      {"current wins over legacy", R"(["/current"])", R"(["/legacy"])", R"(["/current"])"},
      {"one non-string rejects all", R"(["A", 5])", std::nullopt, "[]"},
      {"empty array", " [] \n", std::nullopt, "[]"},
      {"object", R"({"a":"b"})", std::nullopt, "[]"},
      {"trailing text", R"(["a"] x)", std::nullopt, "[]"},
      {"not UTF-8", "[\"\xff\"]", std::nullopt, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    if (c.current) write_all(tmp / "ombrevia/allowed_dirs.json", *c.current);
    if (c.legacy) write_all(tmp / "mo-rivet-plume/allowed_dirs.json", *c.legacy);
    // The core reads its list while starting, so both files must be in place before this line.
    TestCore core(tmp.path());
    EXPECT_EQ(core.ok("get_allowed_dirs"), c.want);
    if (c.legacy) {
      EXPECT_EQ(read_bytes(tmp / "mo-rivet-plume/allowed_dirs.json"), *c.legacy);  // left in place
      if (!c.current) {
        EXPECT_EQ(read_bytes(tmp / "ombrevia/allowed_dirs.json"), *c.legacy);
      }
    }
  }
}

TEST(AllowedDirsCommands, AddRemoveSetAndRestart) {
  TempDir tmp;
  // The value holds single backslashes and ends in one; the JSON texts below double each of them.
  const std::string odd = "C:\\Users\\Zoë\\Dokumente\\";
  {
    // The inner scope ends this core before another one opens the same folder.
    TestCore core(tmp.path());
    std::string file = core.data_dir() + "/allowed_dirs.json";
    EXPECT_EQ(core.ok("add_allowed_dir", R"({"path":"/a"})"), R"(["/a"])");
    EXPECT_EQ(core.ok("add_allowed_dir", R"({"path":"/a"})"), R"(["/a"])");  // no duplicate
    // Exact texts: a trailing separator or another case is another entry.
    EXPECT_EQ(core.ok("add_allowed_dir", R"({"path":"/a/"})"), R"(["/a","/a/"])");
    EXPECT_EQ(core.ok("add_allowed_dir", R"({"path":"C:\\Users\\Zoë\\Dokumente\\"})"),
              R"(["/a","/a/","C:\\Users\\Zoë\\Dokumente\\"])");
    EXPECT_EQ(core.ok("remove_allowed_dir", R"({"path":"/a/"})"),
              R"(["/a","C:\\Users\\Zoë\\Dokumente\\"])");
    EXPECT_EQ(read_bytes(file), R"(["/a","C:\\Users\\Zoë\\Dokumente\\"])");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Removing an unlisted folder still rewrites the file from memory.
    fs::remove(file);
    EXPECT_EQ(core.ok("remove_allowed_dir", R"({"path":"/zzz"})"),
              R"(["/a","C:\\Users\\Zoë\\Dokumente\\"])");
    EXPECT_TRUE(fs::exists(file));

    // Pushed folders live in memory only, duplicates and empty texts kept.
    EXPECT_EQ(core.ok("set_allowed_dirs", R"({"dirs":["/p","/p",""]})"), "null");
    EXPECT_EQ(core.ok("get_allowed_dirs"), R"(["/p","/p",""])");
    // Memory now holds three entries and the file still two, so the restarted core below comes up
    // with the file's two.
    EXPECT_EQ(read_bytes(file), R"(["/a","C:\\Users\\Zoë\\Dokumente\\"])");
  }
  TestCore restarted(tmp.path());
  auto dirs = restarted.state().allowed_dirs.copy();
  EXPECT_EQ(dirs, (std::vector<std::string>{"/a", odd}));

  EXPECT_EQ(restarted.ok("remove_allowed_dir", R"({"path":"/a"})"),
            R"(["C:\\Users\\Zoë\\Dokumente\\"])");
  EXPECT_EQ(restarted.ok("remove_allowed_dir", R"({"path":"C:\\Users\\Zoë\\Dokumente\\"})"), "[]");
  // Removing the last entry writes an empty array and keeps the file.
  EXPECT_EQ(read_bytes(restarted.data_dir() + "/allowed_dirs.json"), "[]");
}

}  // namespace
}  // namespace ombr::test
