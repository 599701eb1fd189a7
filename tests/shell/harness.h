#pragma once
// A real shell in this test process: the core with a few test commands, the
// GTK window with the interface, the bridge and the tray on the session bus.
// Needs a display and a session bus (xvfb-run -a dbus-run-session --).
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core.h"
#include "json/value.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "shell/x11.h"
#include "support/peer_skip.h"

namespace ombr::shell::test {

// True when GTK could open the display (else the test should skip).
bool have_display();

// At the start of a test that needs the display and the session bus: skips
// without them (fails where peers are required).
#define NEED_DISPLAY() \
  if (!have_display()) \
  OMBR_SKIP_WITHOUT_PEER("needs a display and a session bus (xvfb-run -a dbus-run-session)")

// Pumps the GTK main loop until done() or the limit (a stuck test fails, it
// does not hang).
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60));
void pump_for(std::chrono::milliseconds d);

// Runs an async function body in the page's main world; gives the JSON text of
// what it returns, or "error: <message>".
std::string js(WebKitWebView* view, const std::string& body);

// Runs a program (argv, no shell) while the main loop keeps serving; gives its
// standard output. The exit status goes to *status when given. A program that
// runs past `limit` is left to finish and gives what it printed so far.
std::string run_program(const std::vector<std::string>& argv, int* status = nullptr,
                        std::chrono::milliseconds limit = std::chrono::seconds(60));

// Calls the page's side of the bridge protocol, as the interface's bridge
// module does: `{ok, value}` or `{ok, error}` as JSON text.
std::string call_from_page(WebKitWebView* view, const std::string& name,
                           const std::string& args_json);

class RecordingOpener final : public UrlOpener {
 public:
  Status open(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

struct HarnessOptions {
  bool allow_foreign_pages = false;
  std::filesystem::path home;         // empty: a new temporary folder, removed at the end
  std::vector<WindowConfig> windows;  // empty: the configured ones
};

class Harness {
 public:
  explicit Harness(HarnessOptions o = {});
  ~Harness();

  // Waits until the interface has rendered its frame.
  bool wait_for_page();
  // Stores the interface's settings and loads the page again, until `ready` (a
  // script body) returns true. Written once the page has saved its own first
  // settings, and again should a late save of that first page have won.
  bool load_settings(const json::Value& settings, const std::string& ready);

  std::filesystem::path home;
  bool own_home = true;
  PageEvents events;
  GtkMainLoop loop;
  RecordingOpener opener;
  std::unique_ptr<Core> core;
  std::unique_ptr<Shell> shell;
};

}  // namespace ombr::shell::test
