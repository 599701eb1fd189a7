#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "helpers.h"

namespace ombr::test {
namespace {

struct Run {
  int status;
  std::string out;
};

// Runs the built ombrevia-invoke with XDG_DATA_HOME set to `data_home`.
Run run_invoke(const std::string& data_home, const std::vector<std::string>& args) {
  std::string cmd = "XDG_DATA_HOME='" + data_home + "' '" OMBR_INVOKE_PATH "'";
  for (const auto& a : args) {
    std::string quoted = "'";
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += " " + quoted + "'";
  }
  FILE* p = ::popen(cmd.c_str(), "r");
  Run r{-1, {}};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(InvokeTool, RunsCommandsInOrderThroughTheRealCore) {
  TempDir tmp;
  auto first =
      run_invoke(tmp.path(), {"save_job", "{\"job\":" + job_json("j1") + "}",  //
                              "set_ollama_host", R"({"host":"http://h:1"})",   // asynchronous
                              "add_allowed_dir", R"({"path":"/data"})",        //
                              "get_job_runs", R"({"jobId":5})",                //
                              "Get_Jobs", "{}"});
  EXPECT_EQ(first.out,
            "ok null\n"
            "ok null\n"
            "ok [\"/data\"]\n"
            "error invalid args `jobId` for command `get_job_runs`: invalid type: integer `5`, "
            "expected a string\n"
            "error Command Get_Jobs not found\n");
  EXPECT_EQ(first.status, 1);

  // A second process on the same data folder finds what the first stored.
  auto second = run_invoke(tmp.path(), {"get_allowed_dirs", "{}", "get_jobs", "{}"});
  EXPECT_EQ(second.out, "ok [\"/data\"]\nok [" + job_json("j1") + "]\n");
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(fs::exists(tmp / "ombrevia/scheduled_jobs.json"));

  EXPECT_EQ(run_invoke(tmp.path(), {"get_jobs"}).status, 2);  // usage
}

}  // namespace
}  // namespace ombr::test
