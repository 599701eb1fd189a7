/*
 * Checks how jobs and their run history change through commands and direct calls, and what then
 * stands in scheduled_jobs.json and job_runs.json. The tests mostly start a core on a fresh
 * temporary folder, change a list, and compare the reply, the list in memory and the file. Some
 * start a second core on the same folder, or put a file there beforehand, to cover loading. Others
 * let several threads write at once and look for lost entries.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "helpers.h"
#include "jobs/job_files.h"
#include "core/tray_tooltip.h"
#include "records/forms.h"
#include "records/sealer.h"

namespace ombr::test {
namespace {

std::vector<std::string> job_ids(TestCore& core) {
  std::vector<std::string> ids;
  for (const auto& j : core.state().jobs.copy()) ids.push_back(j.id);
  return ids;
}

// Parses the file with the key the core already holds and returns the ids in file order. A file
// that does not parse fails the test here and gives an empty list, so the caller's comparison
// still runs.
std::vector<std::string> file_job_ids(TestCore& core) {
  auto jobs = rec::from_text<std::vector<ScheduledJob>>(
      read_bytes(core.data_dir() + "/scheduled_jobs.json"), core.app().sealing_key->known().get());
  EXPECT_TRUE(jobs.has_value()) << (jobs ? "" : jobs.error());
  std::vector<std::string> ids;
  if (jobs)
    for (const auto& j : *jobs) ids.push_back(j.id);
  return ids;
}

TEST(JobCommands, SaveAppendsOrReplacesInPlaceAndDeleteRemovesEveryMatch) {
  TempDir tmp;
  TestCore core(tmp.path());
  std::string file = core.data_dir() + "/scheduled_jobs.json";
  EXPECT_EQ(core.ok("save_job", "{\"job\":" + job_json("a") + "}"), "null");
  EXPECT_EQ(core.ok("save_job", "{\"job\":" + job_json("b") + "}"), "null");
  EXPECT_EQ(core.ok("save_job", "{\"job\":" + job_json("A") + "}"),
            "null");  // ids are case-sensitive
  // The id matches the first entry, so that one changes in place; moving it to the end would give
  // b, A, a.
  EXPECT_EQ(core.ok("save_job", "{\"job\":" + job_json("a", false, "renamed") + "}"), "null");
  EXPECT_EQ(job_ids(core), (std::vector<std::string>{"a", "b", "A"}));
  auto jobs = core.state().jobs.copy();
  EXPECT_EQ(jobs[0].name, "renamed");
  // The reply is compared as text, so field order, explicit nulls and compact spacing must match
  // what job_json builds.
  EXPECT_EQ(core.ok("get_jobs"), "[" + job_json("a", false, "renamed") + "," + job_json("b") + "," +
                                     job_json("A") + "]");

  // Stored pretty, owner-only, the same list as in memory.
  std::string text = read_bytes(file);
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"a\",\n")) << text;
  EXPECT_TRUE(text.ends_with("\n  }\n]")) << text;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(file_job_ids(core), job_ids(core));

  // Two jobs sharing an id: save replaces the first only, delete drops both.
  core.state().jobs.with([](std::vector<ScheduledJob>& js) { js.push_back(js[0]); });
  // The list is now a, b, A, a. The duplicate had to be pushed straight into memory, because
  // save_job replaces a job whose id is already there. Index 3 must therefore keep the name
  // "renamed".
  EXPECT_EQ(core.ok("save_job", "{\"job\":" + job_json("a", true, "first") + "}"), "null");
  jobs = core.state().jobs.copy();
  EXPECT_EQ(jobs[0].name, "first");
  EXPECT_EQ(jobs[3].name, "renamed");
  EXPECT_EQ(core.ok("delete_job", R"({"id":"a"})"), "null");
  EXPECT_EQ(job_ids(core), (std::vector<std::string>{"b", "A"}));
  // An unknown id is no failure; the file is rewritten unchanged.
  fs::remove(file);
  // With the file removed beforehand, it can only exist again if this delete wrote it, even though
  // no job matched.
  EXPECT_EQ(core.ok("delete_job", R"({"id":"nope"})"), "null");
  EXPECT_EQ(file_job_ids(core), (std::vector<std::string>{"b", "A"}));

  // The first core is still alive here, so the list must have reached the disk with the commands
  // themselves and not at shutdown.
  TestCore restarted(tmp.path());
  EXPECT_EQ(job_ids(restarted), (std::vector<std::string>{"b", "A"}));
}

TEST(JobCommands, FailedWriteIsReportedButTheChangeStaysInMemory) {
  TempDir tmp;
  RecordingTray tray;
  // The core starts before the blocking folder is made, so the writes meet it but the loading at
  // start does not.
  TestCore core(tmp.path(), &tray);
  // A folder where the file should be: the rename over it fails.
  fs::create_directories(core.data_dir() + "/scheduled_jobs.json/blocker");
  EXPECT_EQ(core.err("save_job", "{\"job\":" + job_json("a") + "}"),
            "Is a directory (os error 21)");
  EXPECT_EQ(job_ids(core), (std::vector<std::string>{"a"}));
  // The tooltip follows the list in memory, so it counts the job although its write failed.
  EXPECT_EQ(tray.last(), "Ombrevia \u2014 1 scheduled job");
  EXPECT_EQ(core.err("delete_job", R"({"id":"a"})"), "Is a directory (os error 21)");
  EXPECT_TRUE(job_ids(core).empty());
  EXPECT_EQ(tray.last(), "Ombrevia");
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(core.data_dir()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(TrayTooltip, CountsEnabledJobs) {
  struct Case {
    size_t n;
    const char* text;
  } cases[] = {{0, "Ombrevia"},
               {1, "Ombrevia \u2014 1 scheduled job"},
               {2, "Ombrevia \u2014 2 scheduled jobs"},
               {11, "Ombrevia \u2014 11 scheduled jobs"}};
  for (const auto& c : cases) EXPECT_EQ(tray_tooltip_text(c.n), c.text);

  TempDir tmp;
  TestCore core(tmp.path());
  RecordingTray tray;
  core.ok("save_job", "{\"job\":" + job_json("x", true) + "}");  // no tray yet: nothing to set
  install_tray(core.app(), &tray);
  // Installing the tray sets no text, although one enabled job is already stored; the next change
  // to the list does.
  EXPECT_EQ(tray.last(), std::nullopt);
  // A disabled job does not raise the count, but saving it still sends the tooltip, which now
  // shows x.
  core.ok("save_job", "{\"job\":" + job_json("off", false) + "}");
  EXPECT_EQ(tray.last(), "Ombrevia \u2014 1 scheduled job");
  core.ok("save_job", "{\"job\":" + job_json("y", true) + "}");
  EXPECT_EQ(tray.last(), "Ombrevia \u2014 2 scheduled jobs");
  core.ok("save_job", "{\"job\":" + job_json("y", false) + "}");
  EXPECT_EQ(tray.last(), "Ombrevia \u2014 1 scheduled job");
  core.ok("delete_job", R"({"id":"x"})");
  EXPECT_EQ(tray.last(), "Ombrevia");
}

TEST(RunHistory, CapKeepsTheFirstHundredOfEachJob) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> runs;  // job, count, in list order
    std::map<std::string, int> kept;
  } cases[] = {
      {"101 of one job", {{"a", 101}}, {{"a", 100}}},
      {"100 each of two jobs", {{"a", 100}, {"b", 100}}, {{"a", 100}, {"b", 100}}},
      {"250 of one job", {{"a", 250}}, {{"a", 100}}},
      {"interleaved", {{"a", 60}, {"b", 5}, {"a", 60}}, {{"a", 100}, {"b", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<JobRun> runs;
    int seq = 0;
    for (const auto& [job, count] : c.runs)
      for (int i = 0; i < count; ++i) runs.push_back(make_run(std::to_string(seq++), job));
    // In the interleaved case the ids are 0-59 for a, 60-64 for b and 65-124 for a again. Job a
    // keeps 0-59 and 65-104, which makes 100, and loses 105-124; the runs of b between them do not
    // count towards its cap.
    cap_runs_per_job(runs);
    std::map<std::string, int> kept;
    // Ids are rising numbers, so -1 lets id 0 pass and each later run must exceed the one before
    // it.
    int last = -1;
    for (const auto& r : runs) {
      ++kept[r.job_id];
      EXPECT_GT(std::stoi(r.id), last);  // order kept, the earliest in the list stay
      last = std::stoi(r.id);
    }
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(RunHistory, AppendGetAndClear) {
  TempDir tmp;
  TestCore core(tmp.path());
  std::string file = core.data_dir() + "/job_runs.json";
  EXPECT_EQ(core.ok("get_job_runs"), "[]");
  // Reading an empty history does not create the file.
  EXPECT_FALSE(fs::exists(file));

  for (int i = 0; i < 101; ++i)
    ASSERT_TRUE(append_job_run(core.app(), make_run("a" + std::to_string(i), "a")));
  ASSERT_TRUE(append_job_run(core.app(), make_run("b0", "b")));
  auto runs = load_job_runs(core.app());
  // 102 runs were appended, 101 of a and one of b; the cap takes a0 away and leaves 101.
  ASSERT_EQ(runs.size(), 101u);
  EXPECT_EQ(runs.front().id, "b0");  // newest first
  EXPECT_EQ(runs[1].id, "a100");
  EXPECT_EQ(runs.back().id, "a1");  // the oldest run of a was dropped

  // A missing jobId, a null one and the unrecognised key job_id all mean no filter, so each
  // returns the whole history.
  for (const char* args : {"{}", R"({"jobId":null})", R"({"job_id":"b"})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(core.ok("get_job_runs", args), rec::to_compact(runs));
  }
  EXPECT_EQ(core.ok("get_job_runs", R"({"jobId":"b"})"), "[" + rec::to_compact(runs[0]) + "]");
  // An empty string is a filter like any other id and matches no run, unlike null.
  EXPECT_EQ(core.ok("get_job_runs", R"({"jobId":""})"), "[]");

  EXPECT_EQ(core.ok("clear_job_runs", R"({"jobId":"a"})"), "null");
  EXPECT_EQ(core.ok("get_job_runs"), "[" + rec::to_compact(runs[0]) + "]");
  EXPECT_EQ(core.ok("clear_job_runs"), "null");
  EXPECT_EQ(read_bytes(file), "[]");
  fs::remove(file);
  // Even with no file and no matching run, clearing writes an empty list.
  EXPECT_EQ(core.ok("clear_job_runs", R"({"jobId":"zzz"})"), "null");
  EXPECT_EQ(read_bytes(file), "[]");
}

// Appending and clearing both rewrite the same history, so one that worked from a stale list would
// drop runs the other had just stored. Six threads append while another keeps clearing the job
// "drop".
TEST(RunHistory, ConcurrentAppendsAndClearsLoseNoRun) {
  TempDir tmp;
  TestCore core(tmp.path());
  constexpr int kThreads = 6, kRuns = 40;
  std::atomic<bool> appending{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        // Each thread has a job of its own, whose 40 runs stay under the cap of 100, so a missing
        // run can only be a lost one.
        auto keep = make_run(fmt::format("k{}-{}", t, i), fmt::format("keep{}", t));
        ASSERT_TRUE(append_job_run(core.app(), keep));
        ASSERT_TRUE(append_job_run(core.app(), make_run(fmt::format("d{}-{}", t, i), "drop")));
      }
    });
  std::thread clearer([&] {
    while (appending) core.ok("clear_job_runs", R"({"jobId":"drop"})");
  });
  for (auto& th : threads) th.join();
  // The flag falls only after the appending threads are joined, so clearing goes on for as long as
  // they append.
  appending = false;
  clearer.join();

  std::set<std::string> kept;
  for (const auto& r : load_job_runs(core.app())) {
    // Runs of "drop" appended after the last clear may remain, so they prove nothing either way.
    if (r.job_id == "drop") continue;
    EXPECT_TRUE(kept.insert(r.id).second) << "twice: " << r.id;
  }
  EXPECT_EQ(kept.size(), size_t{kThreads * kRuns});
}

TEST(JobFile, ConcurrentSavesEndWithTheNewestList) {
  TempDir tmp;
  TestCore core(tmp.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(commit_jobs(core.app(), [&](std::vector<ScheduledJob>& jobs) {
          auto job = rec::from_text<ScheduledJob>(job_json(fmt::format("j{}-{}", t, i))).value();
          jobs.push_back(std::move(job));
        }));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(job_ids(core).size(), 80u);
  // Equal lists show that no older list was written over a newer one; such a file would lack the
  // jobs added last.
  EXPECT_EQ(file_job_ids(core), job_ids(core));
}

TEST(JobFile, UnreadableFilesAreSetAsideNotOverwritten) {
  struct Case {
    const char* file;
    std::string bytes;
  } cases[] = {
      {"scheduled_jobs.json", "[{\"id\":\"a\"}]"},  // a job that does not read
      {"scheduled_jobs.json", "not json"},
      {"job_runs.json", "[\xff]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.bytes);
    TempDir tmp;
    write_all(tmp / "ombrevia/" + c.file, c.bytes);
    TestCore core(tmp.path());
    EXPECT_EQ(core.ok("get_jobs"), "[]");
    EXPECT_EQ(core.ok("get_job_runs"), "[]");
    EXPECT_EQ(core.ok("save_job", "{\"job\":" + job_json("new") + "}"), "null");
    // Together with the save above, this writes both files, so whichever one was unreadable would
    // have been overwritten had it not been moved first.
    ASSERT_TRUE(append_job_run(core.app(), make_run("r", "new")));

    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(core.data_dir()))
      if (e.path().filename().string().starts_with(std::string(c.file) + ".corrupt-"))
        aside.push_back(e.path());
    // Exactly one copy: the later reads and writes do not set the file aside again.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(aside[0]), c.bytes);
    EXPECT_EQ(file_job_ids(core), (std::vector<std::string>{"new"}));
    EXPECT_EQ(load_job_runs(core.app()).size(), 1u);
  }
}

TEST(JobFile, SecretsAreSealedOnDiskAndReadBack) {
  TempDir tmp;
  std::string job = job_json("s");
  // 22 is the length of "profile_context":null with its quotes, so the replacement takes out
  // exactly that field.
  job.replace(
      job.find("\"profile_context\":null"), 22,
      R"("profile_context":{"ollama_host":"h","allowed_dirs":[],"openapi_specs":[{"id":"o","title":"T",)"
      R"("base_url":"https://x","spec_json":"{}","auth":{"type":"bearer","bearer_token":"tok-SECRET-123"}}],)"
      R"("mcp_servers":[],"disabled_mcp_tools":[],"snapshot_at":""})");
  {
    TestCore core(tmp.path());
    ASSERT_EQ(core.ok("save_job", "{\"job\":" + job + "}"), "null");
    EXPECT_EQ(read_bytes(core.data_dir() + "/scheduled_jobs.json").find("tok-SECRET-123"),
              std::string::npos);
  }
  TestCore restarted(tmp.path());
  // The token comes back in clear from a new core, so the sealing key must outlive the core that
  // sealed it.
  EXPECT_NE(restarted.ok("get_jobs").find("tok-SECRET-123"), std::string::npos);
}

}  // namespace
}  // namespace ombr::test
