// ombrevia-invoke NAME JSON-ARGS [NAME JSON-ARGS ...]
//
// A test tool: starts the core as the app does (data folder from XDG_DATA_HOME),
// runs the commands in order through the real dispatcher, waiting for each
// asynchronous reply before the next, and prints
//   event NAME PAYLOAD   for every event emitted meanwhile,
//   ok RESULT            or
//   error TEXT           for each command's outcome.
// Exits 0 when the last command succeeded, else 1 (2 for a usage error).
// When OMBR_URL_OPENER names a program, URLs are opened by running it with the
// URL as its only argument; otherwise opening a URL is refused.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/core.h"
#include "json/value.h"
#include "program_opener.h"

namespace {

std::mutex g_out_mutex;

void print_line(const std::string& kind, std::string_view a, std::string_view b = {}) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(kind.data(), 1, kind.size(), stdout);
  std::fputc(' ', stdout);
  std::fwrite(a.data(), 1, a.size(), stdout);
  if (!b.empty() || kind == "event") {
    std::fputc(' ', stdout);
    std::fwrite(b.data(), 1, b.size(), stdout);
  }
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintEvents final : public ombr::EventSink {
 public:
  void emit(std::string_view name, std::string payload) override {
    print_line("event", name, payload);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (argc - 1) % 2 != 0) {
    std::fprintf(stderr, "usage: %s NAME JSON-ARGS [NAME JSON-ARGS ...]\n", argv[0]);
    return 2;
  }
  PrintEvents events;
  ombr::CoreOptions options;
  options.events = &events;
  std::optional<ombr::ProgramUrlOpener> opener;
  if (const char* program = std::getenv("OMBR_URL_OPENER"); program && *program)
    options.opener = &opener.emplace(program);
  ombr::Core core(std::move(options));
  // One writer per data folder: with the app (or another run) holding it, every
  // change made here would be lost to the other's next write.
  if (core.data_dir_busy()) {
    print_line("error", *core.data_dir_busy());
    return 1;
  }
  ombr::HeadlessMainLoop& loop = *core.headless_loop();

  bool last_ok = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    auto args = ombr::json::parse(argv[i + 1]);
    if (!args) {
      print_line("error", args.error());
      last_ok = false;
      continue;
    }
    // The reply may come from another thread; it is printed here, on the main
    // thread, after any event its command emitted.
    auto outcome = std::make_shared<std::optional<ombr::Result<std::string>>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto mutex = std::make_shared<std::mutex>();
    bool known = core.dispatcher().invoke(
        name, *args, [outcome, done, mutex, &loop](ombr::Result<std::string> r) {
          // Everything here, the wake included, happens under the mutex that the
          // main thread takes before it goes on: the loop (which ends with the
          // core) is never touched once the main thread may have moved past it.
          std::lock_guard lock(*mutex);
          *outcome = std::move(r);
          done->store(true);
          loop.wake();
        });
    if (!known) {
      print_line("error", ombr::command_not_found_text(name));
      last_ok = false;
      continue;
    }
    while (!loop.pump_until([&] { return done->load(); }, std::chrono::hours(24))) {
    }
    std::lock_guard lock(*mutex);
    last_ok = outcome->value().has_value();
    if (last_ok)
      print_line("ok", outcome->value().value());
    else
      print_line("error", outcome->value().error());
  }
  return last_ok ? 0 : 1;
}
