#pragma once
// The headless core as the app starts it: the shared state (data folder,
// allowed folders, jobs), the application handle with the injected services,
// and the dispatcher with every module's commands.
#include <memory>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/app_state.h"
#include "core/dispatcher.h"
#include "core/main_loop.h"
#include "core/services.h"
#include "mcp/calls.h"
#include "openapi/call.h"

namespace ombr {

class KeyStore;
class JobRunner;

struct CoreOptions {
  EventSink* events = nullptr;    // none: events are dropped
  Clock* clock = nullptr;         // none: the system clock
  MainLoop* main_loop = nullptr;  // none: a headless queue owned by the core
  Tray* tray = nullptr;           // the shell installs it later (install_tray)
  UrlOpener* opener = nullptr;
  KeyStore* keystore = nullptr;  // the Secret Service in the desktop shell
  Limits limits;
  // The data folder; none: `ombrevia` under XDG_DATA_HOME (see data_dir_path).
  std::optional<std::string> data_dir;
};

class Core {
 public:
  explicit Core(CoreOptions options);
  // Waits for the running asynchronous commands first: they use the app.
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  AppState& state() { return m_state; }
  App& app() { return m_app; }
  Dispatcher& dispatcher() { return m_dispatcher; }
  // Set when another process holds the data folder: the core then writes
  // nothing there and its writing commands fail with this text.
  const std::optional<std::string>& data_dir_busy() const { return m_app.data_dir_busy; }
  // The headless loop when the core made its own, else null.
  HeadlessMainLoop* headless_loop() { return m_own_loop.get(); }
  // Runs the jobs; its scheduler starts only when asked (start_job_scheduler,
  // the desktop shell's setup hook). Stopped, with the runs' own servers ended,
  // when the core goes.
  JobRunner& jobs() { return *m_jobs; }

 private:
  class DropEvents final : public EventSink {
   public:
    void emit(std::string_view, std::string) override {}
  };

  DropEvents m_drop_events;
  // The app's doors to OpenAPI operations and MCP tools.
  OpenApiConnector m_openapi;
  McpConnector m_mcp;
  std::unique_ptr<HeadlessMainLoop> m_own_loop;
  std::unique_ptr<DataDirLock> m_lock;
  AppState m_state;
  App m_app;
  Dispatcher m_dispatcher;
  std::unique_ptr<JobRunner> m_jobs;  // last: it stops before anything it uses goes
};

// The commands of the command layer itself: jobs and runs, files, images,
// allowed folders, model host and conversation.
void register_core_commands(Dispatcher& d);

// Every module's commands; the one place where a module's commands join the app.
void register_all_commands(Dispatcher& d);

}  // namespace ombr
