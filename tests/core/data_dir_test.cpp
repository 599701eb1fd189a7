// The data folder under unlucky conditions: a second writer, temporary files of
// killed writes, data files that are symbolic links, loose modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "helpers.h"
#include "support/process.h"
#include "util/fs.h"

namespace ombr::test {
namespace {

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(DataDirLock, ASecondWriterIsRefusedAndLosesNothing) {
  TempDir tmp;
  auto first = std::make_unique<TestCore>(tmp.path());
  EXPECT_FALSE(first->core().data_dir_busy());
  ASSERT_EQ(first->ok("save_job", "{\"job\":" + job_json("mine") + "}"), "null");
  ASSERT_EQ(first->ok("add_allowed_dir", R"({"path":"/mine"})"), "[\"/mine\"]");

  // Another core on the same folder (as a second process would be): it reads,
  // but every write it tries fails with a clear text and leaves the files be.
  TestCore second(tmp.path());
  ASSERT_TRUE(second.core().data_dir_busy());
  std::string busy =
      "the data folder " + second.data_dir() + " is in use by another Ombrevia process";
  EXPECT_EQ(*second.core().data_dir_busy(), busy);
  EXPECT_EQ(second.ok("get_jobs"), "[" + job_json("mine") + "]");
  EXPECT_EQ(second.err("save_job", "{\"job\":" + job_json("theirs") + "}"), busy);
  EXPECT_EQ(second.err("delete_job", R"({"id":"mine"})"), busy);
  EXPECT_EQ(second.err("clear_job_runs"), busy);
  second.ok("add_allowed_dir", R"({"path":"/theirs"})");  // its failure is silent by design
  EXPECT_EQ(read_bytes(second.data_dir() + "/allowed_dirs.json"), "[\"/mine\"]");

  // So is a second process: the command-line tool refuses to start.
  auto cmd = "XDG_DATA_HOME=" + shell_quote(tmp.path()) + " '" OMBR_INVOKE_PATH "' get_jobs '{}'";
  auto tool = run_command(cmd);
  EXPECT_EQ(tool.out, "error " + busy + "\n");
  EXPECT_EQ(tool.status, 1);

  // Once the first has ended, the folder is free again.
  first.reset();
  EXPECT_EQ(run_command(cmd).status, 0);
  TestCore third(tmp.path());
  EXPECT_FALSE(third.core().data_dir_busy());
  EXPECT_EQ(third.ok("save_job", "{\"job\":" + job_json("later") + "}"), "null");
}

TEST(DataDirStart, StaleTemporaryFilesOfKilledWritesAreRemoved) {
  struct Case {
    const char* name;
    bool removed;
  } cases[] = {
      {".scheduled_jobs.json.ombr-tmp-0123456789abcdef", true},
      {".allowed_dirs.json.tmp-fedcba9876543210", true},  // the earlier name
      {"wiki/topics/.page.md.ombr-tmp-00000000000000aa", true},
      {".scheduled_jobs.json.ombr-tmp-0123", false},  // not one of ours
      {"notes.ombr-tmp-0123456789abcdef", false},
      {"wiki/page.md", false},
  };
  TempDir tmp;
  for (const auto& c : cases) write_all(tmp / "ombrevia/" + c.name, "x");
  // A link with one of our names is not followed or removed.
  write_all(tmp / "outside", "keep");
  fs::create_symlink(tmp / "outside", tmp / "ombrevia/.job_runs.json.ombr-tmp-1111111111111111");
  TestCore core(tmp.path());
  for (const auto& c : cases)
    EXPECT_EQ(fs::exists(tmp / "ombrevia/" + c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(tmp / "ombrevia/.job_runs.json.ombr-tmp-1111111111111111"));
  EXPECT_EQ(read_bytes(tmp / "outside"), "keep");

  // Writes leave none of their temporary files behind.
  EXPECT_EQ(core.ok("save_job", "{\"job\":" + job_json("j") + "}"), "null");
  for (const auto& e : fs::directory_iterator(core.data_dir())) {
    if (!e.is_symlink()) {
      EXPECT_FALSE(is_atomic_temp_name(e.path().filename().string())) << e.path();
    }
  }
}

TEST(DataDirStart, SymlinkedDataFilesAreWrittenThroughToTheirTargets) {
  struct Case {
    const char* file;
    const char* link;  // relative or absolute ("@" = the temporary folder)
    const char* command;
    const char* args;
    const char* expect;
  } cases[] = {
      {"allowed_dirs.json", "../kept/dirs.json", "add_allowed_dir", R"({"path":"/a"})", "[\"/a\"]"},
      {"scheduled_jobs.json", "@/kept/jobs.json", "delete_job", R"({"id":"x"})", "[]"},
      {"scheduled_jobs.json", "../kept/chain.json", "delete_job", R"({"id":"x"})", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " -> " + c.link);
    TempDir tmp;
    fs::create_directories(tmp / "ombrevia");
    fs::create_directories(tmp / "kept");
    std::string link = c.link;
    if (link.front() == '@') link = tmp.path() + link.substr(1);
    if (link.ends_with("chain.json")) {
      // A link to a link to a file that does not exist yet.
      fs::create_symlink("final.json", tmp / "kept/chain.json");
    }
    fs::create_symlink(link, tmp / "ombrevia/" + c.file);
    TestCore core(tmp.path());
    core.ok(c.command, c.args);
    std::string path = tmp / "ombrevia/" + c.file;
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(read_bytes(path), c.expect);
    auto target = fs::canonical(path);
    EXPECT_TRUE(target.string().starts_with(tmp / "kept/")) << target;
  }
}

TEST(DataDirStart, LooseModesAreTightened) {
  TempDir tmp;
  std::string dir = tmp / "ombrevia";
  write_all(dir + "/secret.key", std::string(32, 'k'));
  write_all(dir + "/scheduled_jobs.json", "[]");
  write_all(dir + "/allowed_dirs.json", "[]");
  write_all(tmp / "elsewhere.json", "[]");
  fs::create_symlink(tmp / "elsewhere.json", dir + "/job_runs.json");
  struct Case {
    std::string path;
    unsigned before;
    unsigned after;
  } cases[] = {
      {dir, 0777, 0700},
      {dir + "/secret.key", 0644, 0600},
      {dir + "/scheduled_jobs.json", 0666, 0600},
      {dir + "/allowed_dirs.json", 0640, 0600},
      {tmp / "elsewhere.json", 0644, 0644},  // behind a link: the user's own file
  };
  for (const auto& c : cases) ::chmod(c.path.c_str(), c.before);
  TestCore core(tmp.path());
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.after) << c.path;
}

}  // namespace
}  // namespace ombr::test
