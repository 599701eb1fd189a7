#pragma once
// The desktop shell: the GTK window "main" with the interface in a WebKitGTK web
// view, the app's own URI scheme, the bridge between the page and the core, the
// application menu, the tray icon, close-to-tray, and the page's facilities
// (dialogs, URL opener). Everything here runs on the GTK main thread except
// where a comment says otherwise.
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/dispatcher.h"
#include "core/services.h"
#include "json/value.h"
#include "platform/appconfig/config.h"
#include "platform/appconfig/facility_args.h"

namespace ombr::shell {

class StatusNotifierTray;

// Posts work to the GTK main loop; callable from any thread, never waits.
class GtkMainLoop final : public MainLoop {
 public:
  void post(std::function<void()> work) override;
};

// True on the thread that runs the GTK main loop.
bool on_main_thread();

// Events for the page. It exists before the core (which takes it at
// construction); the web view is attached once it exists. emit() may be called
// from any thread: delivery is posted to the main loop and never waited for.
class PageEvents final : public EventSink {
 public:
  void emit(std::string_view name, std::string payload_json) override;
  void attach(WebKitWebView* view);  // main thread
  // Work posted to the main loop after this call comes after the events
  // emitted so far and before those emitted later.
  void close_batch();

 private:
  struct Event {
    std::string name;
    std::string payload;
  };
  void deliver();  // main thread

  WebKitWebView* m_view = nullptr;  // touched on the main thread only
  std::mutex m_mutex;               // guards the two below
  // In the order emitted; each batch has one delivery posted to the main loop.
  std::deque<std::vector<Event>> m_batches;
  bool m_batch_closed = false;  // the next event starts a batch of its own
};

// Opens addresses of the opener's scope in the system's default handler.
class SystemUrlOpener final : public UrlOpener {
 public:
  Status open(const std::string& url) override;
};

struct ShellOptions {
  // Web view storage and cache; empty: "com.brindlewharf.plume" under the XDG
  // data and cache homes. Created owner-only.
  std::string webview_data_dir;
  std::string webview_cache_dir;
  // Where clicked links and the page's open_url go; null: the system opener.
  UrlOpener* opener = nullptr;
  // Tests only: lets a test load a page of another origin to show that the
  // bridge does not answer it. The product never sets it.
  bool allow_foreign_pages = false;
};

class Shell {
 public:
  Shell(AppContext ctx, App& app, Dispatcher& dispatcher, PageEvents& events, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Creates the configured windows (the web view loads the page).
  Status create_windows();
  // The setup hook: menu, scheduler, tray, close-to-tray, tooltip.
  Status setup();
  // Runs the GTK main loop until quit(); gives the exit status.
  int run();
  void quit(int status);

  GtkWindow* main_window() const { return m_main ? m_main->window : nullptr; }
  WebKitWebView* web_view() const { return m_main ? m_main->view : nullptr; }
  StatusNotifierTray* tray() const { return m_tray.get(); }
  const AppContext& context() const { return m_ctx; }
  App& app() { return m_app; }
  GdkPixbuf* icon() const { return m_icon; }

  // Tray actions.
  void toggle_main_window();
  void handle_tray_menu(std::string_view id);
  void show_main_window();
  void hide_main_window();

 private:
  struct Window {
    std::string label;
    GtkWindow* window = nullptr;
    GtkWidget* box = nullptr;
    WebKitWebView* view = nullptr;
  };

  Status build_app_menu();
  void start_scheduler();
  Status build_tray();
  void install_close_to_tray();
  void setup_web_context();
  void install_bridge(WebKitUserContentManager* ucm);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager* ucm, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_main_delete(GtkWidget* w, GdkEvent* e, gpointer self);

  // A "shell:..." facility: answers through `done` (maybe later, on this thread).
  void run_facility(const std::string& name, const json::Value& args,
                    std::function<void(Result<std::string>)> done);
  void open_dialog(const DialogRequest& request, std::function<void(Result<std::string>)> done);
  static void facility_dialog(Shell& shell, std::string_view f, const json::Value& args,
                              std::function<void(Result<std::string>)>& done);
  static void facility_special_dir(Shell& shell, std::string_view f, const json::Value& args,
                                   std::function<void(Result<std::string>)>& done);

  AppContext m_ctx;
  App& m_app;
  Dispatcher& m_dispatcher;
  PageEvents& m_events;
  ShellOptions m_options;
  SystemUrlOpener m_system_opener;
  UrlOpener* m_opener;

  WebKitWebContext* m_web_context = nullptr;
  JSCContext* m_reply_context = nullptr;  // one for every bridge reply, main thread
  GdkPixbuf* m_icon = nullptr;
  std::unique_ptr<Window> m_main;  // the window labelled "main", if configured
  std::vector<std::unique_ptr<Window>> m_other_windows;
  std::unique_ptr<StatusNotifierTray> m_tray;
  GMainLoop* m_loop = nullptr;
  int m_exit_status = 0;
};

// How the app runs WebKit, set before any thread or web process exists: the
// page's tiles painted on the CPU, and no JIT for this process's own
// JavaScriptCore.
void apply_webkit_defaults();

// Default folders of the web view's storage and cache.
std::string default_webview_data_dir();
std::string default_webview_cache_dir();

// Starts the job scheduler for the life of the process (detached).
void start_job_scheduler(App& app);

}  // namespace ombr::shell
