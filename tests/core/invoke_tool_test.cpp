/*
 * Runs the built tool as a separate process on a temporary data folder and checks its output and
 * exit status. One run takes pairs of command name and JSON arguments and prints an ok or error
 * line for each pair. A second run on the same folder shows that state passes between processes
 * through files.
 */
#include <gtest/gtest.h>

#include "helpers.h"
#include "support/process.h"

namespace ombr::test {
namespace {

// Runs the built ombrevia-invoke with XDG_DATA_HOME set to `data_home`.
RunResult run_invoke(const std::string& data_home, const std::vector<std::string>& args) {
  std::string cmd = "XDG_DATA_HOME=" + shell_quote(data_home) + " '" OMBR_INVOKE_PATH "'";
  for (const auto& a : args) cmd += " " + shell_quote(a);
  return run_command(cmd);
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
  // Two of the five commands failed, which gives 1, yet the error of the fourth did not keep the
  // fifth from being tried.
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
