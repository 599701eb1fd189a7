#include "core/tray_tooltip.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/app.h"

namespace ombr {

std::string tray_tooltip_text(size_t enabled_jobs) {
  if (enabled_jobs == 0) return "Ombrevia";
  return fmt::format("Ombrevia \u2014 {} scheduled job{}", enabled_jobs,
                     enabled_jobs == 1 ? "" : "s");
}

void update_tray_tooltip(App& app) {
  size_t count = app.state.jobs.with([](const std::vector<ScheduledJob>& jobs) {
    return static_cast<size_t>(
        std::count_if(jobs.begin(), jobs.end(), [](const auto& j) { return j.enabled; }));
  });
  Tray* tray = app.state.tray.copy();
  if (!tray) return;
  // Outside every lock: the shell's tray may wait for the main thread, which may
  // itself be waiting for one of these locks.
  tray->set_tooltip(tray_tooltip_text(count));
}

void install_tray(App& app, Tray* tray) {
  app.state.tray.set(tray);
  app.tray = tray;
}

}  // namespace ombr
