// The program a user starts: the core and the desktop shell, in the start-up
// order of the application (state first, then the context, the window, and the
// setup hook once the event loop runs).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/core.h"
#include "mcp/process.h"
#include "platform/appconfig/asset_table.h"
#include "platform/appconfig/config.h"
#include "platform/keystore.h"
#include "platform/shell.h"

namespace {

[[noreturn]] void fatal(const std::string& text, int status) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  _exit(status);
}

constexpr const char* kUsage =
    "Usage: ombrevia [--help | --version]\n"
    "\n"
    "A desktop assistant that chats with local language models served by an\n"
    "Ollama server (by default http://localhost:11434; change it in the app under\n"
    "Admin > Server) and lets the model act through tools.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

// The command line: --help and --version print and end the process before any
// window, bus name or data folder is touched. Gives the exit status when the
// process is to end here.
std::optional<int> handle_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", std::string(ombr::shell::kProductName).c_str(),
                  std::string(ombr::shell::kVersion).c_str());
      return 0;
    }
    std::fprintf(stderr, "ombrevia: unknown option '%s'\nTry 'ombrevia --help'.\n", argv[i]);
    return 2;
  }
  return std::nullopt;
}

// How long quit waits for running asynchronous commands.
constexpr std::chrono::seconds kQuitWait{3};

// The running shell, for a second start's request to show the window.
ombr::shell::Shell* g_shell = nullptr;

// One instance per user: the app registers its identifier on the session bus.
// A second start finds the first one there, asks it to show its window and ends
// (status 0) before touching the data folder. Without a session bus each start
// is on its own, and the data folder's lock still keeps a second one out.
void become_single_instance() {
  GtkApplication* unique = gtk_application_new(std::string(ombr::shell::kIdentifier).c_str(),
                                               G_APPLICATION_DEFAULT_FLAGS);
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(unique), nullptr, &err)) {
    g_clear_error(&err);
    return;
  }
  if (g_application_get_is_remote(G_APPLICATION(unique))) {
    g_application_activate(G_APPLICATION(unique));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(unique)))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    std::fflush(stdout);
    _exit(0);
  }
  g_signal_connect(unique, "activate", G_CALLBACK(+[](GApplication*, gpointer) {
                     if (g_shell) g_shell->show_main_window();
                   }),
                   nullptr);
  // Kept for the life of the process: the name stays ours until it ends.
}

int run() {
  using namespace ombr;
  using namespace ombr::shell;

  // The app is the reaper of what it starts: a process an MCP server started
  // that leaves the server's tree comes back to the app, which ends it with its
  // server (see mcp/process.h).
  (void)become_child_subreaper();

  // The window system first: a second start needs it to reach the first one.
  if (!gtk_init_check(nullptr, nullptr))
    fatal("failed to build the application: cannot open the display", 1);
  become_single_instance();

  // The services the core is given: events to the page, the GTK main loop, the
  // URL opener (links clicked in the page go to the system's browser too; the
  // page's open and save dialogs are the shell's own facilities), the key store.
  static PageEvents events;
  static GtkMainLoop main_loop;
  static SystemUrlOpener opener;
  static SecretServiceKeyStore keystore;

  // The shared state, its data files read before any window exists.
  CoreOptions opts;
  opts.events = &events;
  opts.main_loop = &main_loop;
  opts.opener = &opener;
  opts.keystore = &keystore;
  static Core core(std::move(opts));
  // Another process (a command-line tool) holds the data folder: running on
  // would lose what one of the two writes.
  if (core.data_dir_busy()) fatal("Failed to start: " + *core.data_dir_busy(), 1);

  // The application context, on a thread of its own with an 8 MiB stack.
  auto ctx = generate_app_context_on_big_stack(assets::embedded_asset_table());
  if (!ctx) {
    if (ctx.error().starts_with("unable to create thread")) fatal(ctx.error(), 101);
    fatal("the creation of the generated application context failed: " + ctx.error(), 101);
  }

  g_set_prgname(std::string(kPackageName).c_str());
  g_set_application_name(std::string(kProductName).c_str());

  static Shell shell(std::move(*ctx), core.app(), core.dispatcher(), events, ShellOptions{});
  if (auto made = shell.create_windows(); !made) fatal("Failed to setup app: " + made.error(), 1);
  g_shell = &shell;

  // The setup hook runs once the event loop has started.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer) -> gboolean {
        if (auto r = shell.setup(); !r)
          fatal("Failed to setup app: error encountered during setup hook: " + r.error(), 1);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  // Ended by the session (logout, kill): the same way out as Quit.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer s) -> gboolean {
          shell.quit(128 + GPOINTER_TO_INT(s));
          return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(sig));
  int status = shell.run();

  // Quit. The windows go at once; asynchronous commands still running get a
  // moment to finish what they write (their replies find no page and are
  // dropped). Whatever runs past that ends with the process, and nothing a
  // command thread uses is destroyed before: the core and the shell are never
  // torn down.
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) gtk_widget_hide(GTK_WIDGET(w->data));
  g_list_free(windows);
  gdk_display_flush(gdk_display_get_default());
  (void)core.dispatcher().close(kQuitWait);
  // The MCP servers and whatever they started end with the app.
  end_all_child_trees();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = handle_command_line(argc, argv)) {
    std::fflush(stdout);
    return *status;
  }
  ombr::shell::apply_webkit_defaults();
  int status = run();
  // Commands still running after quit's wait, job runs and the scheduler end
  // with the process; no destructor runs that could pull anything from under them.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
