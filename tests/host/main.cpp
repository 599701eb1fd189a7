// ombr_test_host [--port N] [--dist DIR] [--data DIR] [--scheduler-ms N]
// Serves the interface and the real core on 127.0.0.1 for browser tests, and
// prints "listening http://127.0.0.1:<port>/" once ready. Not part of the product.
// With --scheduler-ms the job scheduler runs, checking every N milliseconds
// (the app checks every 30 seconds); without it, jobs run only on demand.
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "jobs/scheduler.h"

namespace {
ombr::host::Host* g_host = nullptr;
}

int main(int argc, char** argv) {
  ombr::host::HostOptions o;
  o.dist_dir = OMBR_UI_DIST;
  long scheduler_ms = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--port")
      o.port = uint16_t(std::stoi(argv[i + 1]));
    else if (k == "--dist")
      o.dist_dir = argv[i + 1];
    else if (k == "--data")
      o.data_dir = argv[i + 1];
    else if (k == "--scheduler-ms")
      scheduler_ms = std::stol(argv[i + 1]);
    else {
      std::fprintf(stderr,
                   "usage: ombr_test_host [--port N] [--dist DIR] [--data DIR] [--scheduler-ms N]\n");
      return 2;
    }
  }
  if (o.data_dir.empty()) {
    // Never the user's own data: a fresh folder unless one is named.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ombr-host-XXXXXX").string();
    o.data_dir = std::string(mkdtemp(tmpl.data())) + "/ombrevia";
  }
  signal(SIGPIPE, SIG_IGN);
  ombr::host::Host host(o);
  g_host = &host;
  if (scheduler_ms > 0)
    ombr::start_job_scheduler(host.core().app(),
                              ombr::SchedulerOptions{std::chrono::milliseconds(scheduler_ms)});
  signal(SIGINT, [](int) { g_host->signal_stop(); });
  signal(SIGTERM, [](int) { g_host->signal_stop(); });
  std::printf("listening %s/\n", host.base_url().c_str());
  std::fflush(stdout);
  host.run();
  return 0;
}
