#pragma once
// The tray icon: a StatusNotifierItem on the session bus (a left click is
// Activate and toggles the window; the menu "open"/"quit" is exported with
// dbusmenu), with a GtkStatusIcon in its place while no StatusNotifierWatcher
// answers. The tooltip may be set from any thread and never waits.
//
// Whether the icon can be seen at all is asked when it matters (a close of the
// window): a StatusNotifier host registered with the watcher shows the item, an
// XEmbed system tray shows the GtkStatusIcon; with neither there is no icon.
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/services.h"
#include "util/result.h"

namespace ombr::shell {

class Shell;

class StatusNotifierTray final : public Tray {
 public:
  explicit StatusNotifierTray(Shell& shell);
  ~StatusNotifierTray() override;

  // Builds the menu and the icon and registers them. Main thread.
  Status start();
  // Any thread: stores the text and updates the icon from the main loop.
  void set_tooltip(std::string text) override;

  std::string tooltip() const;

  // Asks whether a tray shows the icon now: a StatusNotifier host registered
  // with the watcher, else an XEmbed system tray (which then shows the
  // GtkStatusIcon). Answers on the main thread, maybe later; never blocks.
  void find_host(std::function<void(bool shown)> done);
  // The bus name of the item ("org.kde.StatusNotifierItem-<pid>-1"), empty
  // without a session bus.
  const std::string& bus_name() const { return m_bus_name; }
  // Where the menu is exported.
  static constexpr const char* kMenuPath = "/MenuBar";
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  // The dbusmenu ids of the entries "open" and "quit".
  static constexpr int kOpenId = 1;
  static constexpr int kQuitId = 3;

 private:
  void publish_tooltip();  // main thread
  void use_status_icon(bool on);
  GVariant* get_property(const char* name);
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                        gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* prop, GError**, gpointer self);

  Shell& m_shell;
  mutable std::mutex m_mutex;
  std::string m_tooltip;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

  std::string m_bus_name;
  GDBusConnection* m_bus = nullptr;
  guint m_object_id = 0;
  guint m_owner_id = 0;
  guint m_watch_id = 0;
  guint m_host_signal_id = 0;
  DbusmenuServer* m_menu_server = nullptr;
  DbusmenuMenuitem* m_menu_root = nullptr;
  GtkStatusIcon* m_status_icon = nullptr;
  GtkWidget* m_popup = nullptr;
};

}  // namespace ombr::shell
