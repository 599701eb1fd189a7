// The program as a user runs it: a separate process with its own HOME, driven
// from outside over the session bus; and the web view's storage across a
// restart of the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harness.h"
#include "records/forms.h"

namespace ombr::shell::test {
namespace {

namespace fs = std::filesystem;

fs::path make_temp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ombr-proc-XXXXXX").string();
  return mkdtemp(tmpl.data());
}

std::string busctl(std::vector<std::string> args) {
  std::vector<std::string> argv{"busctl", "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

// Waits for the app's tray item to appear on the bus.
bool wait_for_item(const std::string& name) {
  return pump_until(
      [&] {
        return busctl({"status", name}).find("PID=") != std::string::npos;
      },
      std::chrono::seconds(60));
}

struct App {
  pid_t pid = -1;
  fs::path home;
  ~App() {
    if (pid > 0 && kill(pid, 0) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string item() const { return "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1"; }
  // The exit status, or -1 when it did not end in time.
  int wait_exit() {
    int status = 0;
    bool ended =
        pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30));
    if (!ended) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

void start(App& app) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", app.home.c_str(), 1);
    setenv("XDG_DATA_HOME", (app.home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (app.home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (app.home / "config").c_str(), 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    execl(OMBR_APP_BINARY, OMBR_APP_BINARY, nullptr);
    _exit(127);
  }
  app.pid = pid;
}

TEST(ShellProcess, StartsWithTheJobCountAndQuitsFromTheTrayWithStatusZero) {
  NEED_DISPLAY();
  App app;
  app.home = make_temp();
  // Two enabled jobs and one disabled one in the data folder before start.
  std::vector<ScheduledJob> jobs(3);
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].id = "j" + std::to_string(i);
    jobs[i].name = "job " + std::to_string(i);
    jobs[i].enabled = i != 1;
  }
  fs::create_directories(app.home / "data" / "ombrevia");
  std::ofstream(app.home / "data" / "ombrevia" / "scheduled_jobs.json") << rec::to_pretty(jobs);

  start(app);
  ASSERT_TRUE(wait_for_item(app.item()));
  std::string tip;
  pump_until(
      [&] {
        tip = busctl({"--json=short", "get-property", app.item(), "/StatusNotifierItem",
                      "org.kde.StatusNotifierItem", "ToolTip"});
        return tip.find("scheduled") != std::string::npos;
      },
      std::chrono::seconds(20));
  EXPECT_NE(tip.find("Ombrevia \u2014 2 scheduled jobs"), std::string::npos) << tip;

  // With an instance running, --help and --version still print and end; they
  // do not hand over to the running one.
  int status = -1;
  std::string home = "HOME=" + app.home.string();
  EXPECT_EQ(run_program({"env", home, OMBR_APP_BINARY, "--version"}, &status), "Ombrevia 0.1.7\n");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(run_program({"env", home, OMBR_APP_BINARY, "--help"}, &status)
                  .starts_with("Usage: ombrevia [--help | --version]\n"));
  EXPECT_EQ(status, 0);

  busctl({"call", "--", app.item(), "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu",
          std::to_string(StatusNotifierTray::kQuitId), "clicked", "s", "", "0"});
  EXPECT_EQ(app.wait_exit(), 0);
  std::error_code ec;
  fs::remove_all(app.home, ec);
}

// One half of the restart test below, run in a process of its own; it ends that
// process. It uses a key of its own: the page rewrites its settings key at start.
void storage_step(const std::string& step, const char* home) {
  ASSERT_TRUE(have_display());
  Harness h({.home = home});
  ASSERT_TRUE(h.wait_for_page());
  WebKitWebView* v = h.shell->web_view();
  if (step == "write") {
    EXPECT_EQ(
        js(v,
           R"(localStorage.setItem("ombr_probe", '{"ollamaHost":"http://127.0.0.1:1"}'); return 1)"),
        "1");
    std::printf("stored\n");
  } else {
    std::printf("value=%s\n", js(v, R"(return localStorage.getItem("ombr_probe"))").c_str());
  }
  std::fflush(stdout);
  // The app's own way out: the process ends at once, with no clean-up.
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(ShellStorage, SurvivesARestart) {
  const char* step_name = std::getenv("OMBR_STORAGE_STEP");
  const char* step_home = std::getenv("OMBR_STORAGE_HOME");
  if (step_name && step_home) {
    storage_step(step_name, step_home);
    // (a failed assertion left the step early)
    std::fflush(stdout);
    _exit(1);
  }
  NEED_DISPLAY();
  fs::path home = make_temp();
  auto step = [&](const char* which) {
    std::string self = fs::read_symlink("/proc/self/exe");
    setenv("OMBR_STORAGE_STEP", which, 1);
    setenv("OMBR_STORAGE_HOME", home.c_str(), 1);
    int status = -1;
    std::string out = run_program({self, "--gtest_filter=ShellStorage.SurvivesARestart"}, &status);
    unsetenv("OMBR_STORAGE_STEP");
    unsetenv("OMBR_STORAGE_HOME");
    EXPECT_EQ(status, 0) << out;
    return out;
  };
  EXPECT_NE(step("write").find("stored"), std::string::npos);
  std::string read = step("read");
  EXPECT_NE(read.find(R"(value="{\"ollamaHost\":\"http://127.0.0.1:1\"}")"), std::string::npos)
      << read;
  // The storage folder is the owner's alone.
  EXPECT_EQ(
      fs::status(home / "webview").permissions() & (fs::perms::group_all | fs::perms::others_all),
      fs::perms::none);
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace ombr::shell::test
