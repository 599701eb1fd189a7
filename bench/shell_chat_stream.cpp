// The chat-stream benchmark (bench/chat_stream.ts) in the real WebKitGTK
// window, through the shell's own bridge: the 46 KB answer as 10,000
// agent-token events in one burst ("burst") and at about 200 events per second
// ("rate"), and answers of 100 KB and 1 MB with long listings and tables as
// 20,000 events in one burst ("100k", "1m").
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_shell_chat_stream [rounds] [run...]
//   JSC_useJIT=false xvfb-run -a dbus-run-session -- build/bench/bench_shell_chat_stream [rounds]
//   OMBR_SHIPPED_MODE=1 ...   the window as the app ships (compositing on), not the tests' mode
//   BENCH_VERBOSE=1 ...       also what filled the longest stalls, from the probe's timeline
//   BENCH_JS='...' ...        a script run in the page after the probe (an experiment), and
//   BENCH_DUMP='return ...'   a script whose value is printed after the answer
//
// Each run is a process of its own, as each start of the app is: a second
// shell built in a process after the first was torn down can stop in WebKit's
// allocator (seen here only, never with one shell per process).
// WebKit reports no long tasks, so the longest main-thread stall is read from a
// zero-delay timer chain in the page (the probe bench/chat_stream/probe.js,
// shared with the Chromium run); nor does it show the JS heap, so the page's
// memory is the web process's PSS before the message and after the answer,
// each after three idle seconds.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/value.h"
#include "shell/harness.h"
#include "support/model_server.h"

using namespace ombr;
using namespace ombr::shell::test;

namespace {

constexpr int kEvents = 10'000;
constexpr int kSections = 100;
constexpr const char* kMarker = "END-OF-ANSWER-5b1e";

std::string read(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string numbered(std::string s, int n) {
  std::string num = std::to_string(n);
  for (size_t at = s.find("{n}"); at != std::string::npos; at = s.find("{n}", at + num.size()))
    s.replace(at, 3, num);
  return s;
}

// As longAnswer() of bench/chat_stream_answer.ts.
std::string long_answer() {
  std::string section = read(std::string(OMBR_BENCH_DIR) + "/chat_stream/section.md");
  std::string text = "# A long answer\n\n";
  for (int n = 1; n <= kSections; ++n) text += numbered(section, n);
  return text + "That is all: " + kMarker + "\n";
}

// As sizedAnswer() of bench/chat_stream_answer.ts.
std::string sized_answer(size_t bytes) {
  std::string shorter = read(std::string(OMBR_BENCH_DIR) + "/chat_stream/section.md");
  std::string longer = read(std::string(OMBR_BENCH_DIR) + "/chat_stream/long-section.md");
  std::string text = "# A long answer\n\n";
  for (int n = 1; text.size() < bytes; ++n) text += numbered(n % 2 ? shorter : longer, n);
  return text + "That is all: " + kMarker + "\n";
}

// The web processes' PSS in KiB (children of this process named WebKitWebProcess).
long web_process_pss_kib() {
  long total = 0;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
    int ppid = 0;
    std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
    if (ppid != getpid()) continue;
    std::istringstream rollup(read("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(rollup, line);)
      if (line.rfind("Pss:", 0) == 0) total += std::stol(line.substr(4));
  }
  closedir(d);
  return total;
}

double num(const json::Value& v, const char* key) {
  const json::Value* x = v.find(key);
  return x && x->is_number() ? x->to_f64() : 0;
}

void run(const std::string& mode) {
  bool burst = mode != "rate";
  std::string answer = mode == "100k" ? sized_answer(100'000)
                       : mode == "1m" ? sized_answer(1'000'000)
                                      : long_answer();
  int events = mode == "100k" || mode == "1m" ? 20'000 : kEvents;
  std::string name = burst ? mode : "200/s";
  test::ScriptedModelServer model;
  model.set_models({"test-model"});
  std::vector<std::string> lines;
  for (int i = 0; i < events; ++i) {
    size_t from = size_t(i) * answer.size() / events, to = size_t(i + 1) * answer.size() / events;
    lines.push_back(test::content_line(answer.substr(from, to - from)));
  }
  lines.push_back(test::done_line());
  test::ScriptedReply reply = test::ndjson_reply(lines);
  if (!burst)
    for (size_t i = 1; i < reply.body.size(); ++i)
      reply.body[i].delay_before = std::chrono::milliseconds(5);
  model.push_chat_reply(std::move(reply));

  Harness h;
  if (!h.wait_for_page()) {
    std::puts("the page did not load");
    return;
  }
  WebKitWebView* v = h.shell->web_view();
  // The model host set as the chat's shell test does it: once the page has
  // saved its own first settings, then the page loaded again.
  json::Value settings = json::Value::object();
  settings["host"] = json::Value(model.host());
  std::string stored = json::write_compact(json::Value(json::write_compact(settings)));
  pump_until(
      [&] { return js(v, "return localStorage.getItem('ombr_settings') !== null") == "true"; });
  bool ready = false;
  for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
    js(v, "localStorage.setItem('ombr_settings', " + stored + "); location.reload();");
    ready = pump_until(
        [&] {
          return js(v,
                    "const s = document.querySelector('.model-select'); return s ? s.value : ''") ==
                 "\"test-model\"";
        },
        std::chrono::seconds(30));
  }
  if (!ready) {
    std::puts("the page never listed the scripted model");
    return;
  }
  js(v, read(std::string(OMBR_BENCH_DIR) + "/chat_stream/probe.js"));
  if (const char* extra = std::getenv("BENCH_JS")) js(v, extra);
  // Memory after a few idle seconds (this WebKit offers no way to ask for a
  // collection of the page's objects).
  auto collect = [&] { pump_for(std::chrono::seconds(3)); };
  collect();
  long pss_before = web_process_pss_kib();
  js(v, R"JS(const t = document.querySelector('.message-input');
    t.value = 'Write the long answer'; t.dispatchEvent(new Event('input', { bubbles: true }));)JS");
  // Enter once the page has rendered the typed text.
  pump_for(std::chrono::milliseconds(500));
  js(v, R"JS(document.querySelector('.message-input').dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));)JS");
  auto last_report = std::chrono::steady_clock::now();
  bool ok = pump_until(
      [&] {
        std::string state = js(v,
                               "const p = window.__probe; return [p.count, p.final > 0, p.finished "
                               "> 0 && p.settled > 0]");
        if (std::getenv("BENCH_VERBOSE") &&
            std::chrono::steady_clock::now() - last_report > std::chrono::seconds(5)) {
          last_report = std::chrono::steady_clock::now();
          std::fprintf(stderr, "  page: [events, final, finished] %s; requests %zu; rows %s\n",
                       state.c_str(), model.chat_bodies().size(),
                       js(v, "return document.querySelectorAll('.rows > .row').length").c_str());
        }
        return state.ends_with(",true]");
      },
      std::chrono::minutes(5));
  auto probe = json::parse(js(v, R"JS(const p = window.__probe;
    const end = Math.max(p.final, p.finished, p.settled);
    const within = (l, to) => Math.max(0, ...l.filter(([s, d]) => s + d >= p.first && s <= to).map(([, d]) => d));
    return { count: p.count, stream: p.last - p.first, final: p.final - p.last, finished: p.finished - p.last,
             settled: p.settled - p.last, gap: within(p.gaps, p.last), gapAll: within(p.gaps, end),
             shown: document.querySelector('.row.assistant .markdown').innerText.includes(')JS" +
                                     std::string(kMarker) + "') };"));
  if (std::getenv("BENCH_VERBOSE")) {
    // What filled the longest stalls (probe.js): the page's timeline over each,
    // in ms from its start.
    auto stalls = json::parse(js(v, R"JS(const p = window.__probe;
      return p.gaps.filter(([s, d]) => s + d >= p.first).sort((a, b) => b[1] - a[1]).slice(0, 4).map(([s, d]) =>
        `    ${Math.round(d)} ms: ` + p.timeline.filter(([, t]) => t >= s - 2 && t <= s + d + 2)
          .map(([k, t]) => k + Math.round(t - s)).join(" ") + "\n").join("");)JS"));
    std::fprintf(stderr, "  longest stalls (M/m a message of events received/handled, F/f frame callbacks):\n%s",
                 stalls && stalls->is_string() ? stalls->as_string().c_str() : "");
  }
  if (const char* dump = std::getenv("BENCH_DUMP"))
    std::fprintf(stderr, "  %s\n", js(v, dump).c_str());
  collect();
  long pss_after = web_process_pss_kib();
  if (!ok || !probe) {
    std::printf(
        "%-6s | did not finish (requests %zu; page %s)\n", name.c_str(), model.chat_bodies().size(),
        js(v, "const p = window.__probe; return p && [p.count, p.final, p.finished]").c_str());
    return;
  }
  std::printf(
      "%-6s | %7zu | %6.0f    | %6.0f   | %6.0f      | %6.0f     | %6.0f / %6.0f  | %5.1f -> %5.1f "
      "(+%.1f)%s\n",
      name.c_str(), answer.size(), num(*probe, "stream"), num(*probe, "final"),
      num(*probe, "finished"), num(*probe, "settled"), num(*probe, "gap"), num(*probe, "gapAll"),
      pss_before / 1024.0, pss_after / 1024.0, (pss_after - pss_before) / 1024.0,
      num(*probe, "count") == events && probe->find("shown") && probe->find("shown")->is_bool() &&
              probe->find("shown")->as_bool()
          ? ""
          : "  INCOMPLETE");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // One run in this process: "--run burst|rate|100k|1m".
  if (argc > 2 && std::string(argv[1]) == "--run") {
    if (!have_display()) {
      std::puts("needs a display and a session bus (xvfb-run -a dbus-run-session)");
      return 1;
    }
    run(argv[2]);
    return 0;
  }
  int rounds = argc > 1 ? std::atoi(argv[1]) : 1;
  std::vector<std::string> modes(argv + std::min(argc, 2), argv + argc);
  if (modes.empty()) modes = {"burst", "rate", "100k", "1m"};
  const char* jit = std::getenv("JSC_useJIT");
  std::printf("JIT %s\n", jit && std::string(jit) == "false" ? "off" : "on");
  std::puts(
      "mode   |   bytes | stream ms | final ms | finished ms | settled ms | timer gap: stream / "
      "all | web process PSS MiB");
  for (int r = 0; r < rounds; ++r)
    for (const std::string& m : modes) {
      const char* mode = m.c_str();
      pid_t pid = fork();
      if (pid == 0) {
        execl("/proc/self/exe", argv[0], "--run", mode, nullptr);
        _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("%-6s | the run ended abnormally (status %d)\n", m == "rate" ? "200/s" : mode,
                    status);
    }
}
