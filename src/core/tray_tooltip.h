#pragma once
// The tray icon's tooltip: the product name, and how many scheduled jobs are
// enabled when any are.
#include <cstddef>
#include <string>

namespace ombr {

struct App;
class Tray;

// "Ombrevia", or "Ombrevia — N scheduled job" with "s" unless N is 1.
std::string tray_tooltip_text(size_t enabled_jobs);

// Counts the enabled jobs and sets the tooltip; does nothing while there is no
// tray. Never holds the jobs and tray locks together, nor either while setting.
void update_tray_tooltip(App& app);

// Stores the shell's tray icon (null to forget it) where update_tray_tooltip
// finds it.
void install_tray(App& app, Tray* tray);

}  // namespace ombr
