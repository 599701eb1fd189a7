// Closing the window: hidden into the tray where a tray shows the icon,
// minimised where none does (no StatusNotifier host, no XEmbed tray), decided
// at each close. Runs in a desktop of its own (an X server with a window
// manager, a session bus) where this test alone acts as the tray.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace ombr::shell::test {
namespace {

// The StatusNotifierWatcher of a desktop, on a bus connection of its own: it
// takes items' registrations and answers whether a host is registered.
constexpr const char* kWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)XML";

class Watcher {
 public:
  Watcher() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    m_bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    m_info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &Watcher::on_method, &Watcher::on_property, nullptr, {}};
    m_object = g_dbus_connection_register_object(
        m_bus, "/StatusNotifierWatcher", m_info->interfaces[0], &vtable, this, nullptr, nullptr);
  }
  ~Watcher() {
    leave();
    g_dbus_connection_unregister_object(m_bus, m_object);
    g_dbus_node_info_unref(m_info);
    g_object_unref(m_bus);
  }
  // Takes the watcher's name; true once the bus gave it.
  bool start() {
    m_owner = g_bus_own_name_on_connection(
        m_bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer p) {
          static_cast<Watcher*>(p)->m_named = true;
        },
        nullptr, this, nullptr);
    return pump_until([&] { return m_named; });
  }
  void leave() {
    if (m_owner) g_bus_unown_name(m_owner);
    m_owner = 0;
    m_named = false;
    g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
  }
  void set_host(bool on) {
    m_host = on;
    if (on)
      g_dbus_connection_emit_signal(m_bus, nullptr, "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered",
                                    nullptr, nullptr);
    g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
  }
  std::vector<std::string> items;

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                        gpointer p) {
    auto* self = static_cast<Watcher*>(p);
    const gchar* name = nullptr;
    g_variant_get(params, "(&s)", &name);
    if (std::string_view(method) == "RegisterStatusNotifierItem") self->items.push_back(name);
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* prop, GError**, gpointer p) {
    auto* self = static_cast<Watcher*>(p);
    std::string_view name = prop;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->m_host);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& i : self->items) g_variant_builder_add(&b, "s", i.c_str());
    return g_variant_builder_end(&b);
  }
  GDBusConnection* m_bus = nullptr;
  GDBusNodeInfo* m_info = nullptr;
  guint m_object = 0;
  guint m_owner = 0;
  bool m_named = false;
  bool m_host = false;
};

bool iconified(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
}

// The test below, run again inside the desktop of its own it starts.
void close_step() {
  ASSERT_TRUE(have_display());
  // A window manager, which minimises a window on request as desktops do; it
  // places new windows itself instead of asking for a click.
  std::string rc = (std::filesystem::temp_directory_path() / "ombr-twmrc-XXXXXX").string();
  int rc_fd = mkstemp(rc.data());
  ASSERT_GE(rc_fd, 0);
  // The X server has its built-in "fixed" font only.
  std::string rc_text = "RandomPlacement\n";
  for (const char* f : {"TitleFont", "ResizeFont", "MenuFont", "IconFont", "IconManagerFont"})
    rc_text += std::string(f) + " \"fixed\"\n";
  ASSERT_EQ(write(rc_fd, rc_text.data(), rc_text.size()), ssize_t(rc_text.size()));
  close(rc_fd);
  GError* err = nullptr;
  GSubprocess* wm = g_subprocess_new(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &err,
      "twm", "-f", rc.c_str(), nullptr);
  ASSERT_TRUE(wm) << (err ? err->message : "twm");
  Harness h;
  ASSERT_TRUE(h.wait_for_page());
  GtkWindow* w = h.shell->main_window();
  ASSERT_TRUE(pump_until([&] { return managed_by_window_manager(w); }));
  WebKitWebView* v = h.shell->web_view();
  js(v, "window.__state = 'kept'");
  auto visible = [&] { return bool(gtk_widget_get_visible(GTK_WIDGET(w))); };
  // Closes the window and waits until it is minimised or hidden; says which.
  // The shell decides after asking the bus, while the window manager may still
  // report an earlier minimising late: a window seen minimised is given a
  // while longer to be hidden by the decision still on its way.
  auto close_window = [&]() -> std::string {
    gtk_window_close(w);
    if (!pump_until([&] { return iconified(w) || !visible(); }, std::chrono::seconds(20)))
      return "neither";
    if (visible()) pump_until([&] { return !visible(); }, std::chrono::seconds(3));
    return !visible() ? "hidden" : "minimised";
  };
  auto reopen = [&] {
    h.shell->handle_tray_menu("open");
    EXPECT_TRUE(pump_until(
        [&] {
          GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
          return visible() && !iconified(w) && g && gdk_window_is_viewable(g);
        },
        std::chrono::seconds(20)));
  };

  Watcher watcher;
  std::unique_ptr<XembedTrayOwner> xembed;
  struct Case {
    const char* name;
    bool watcher;
    bool host;
    bool xembed;
    const char* outcome;
  } cases[] = {
      {"no watcher, no XEmbed tray", false, false, false, "minimised"},
      {"a watcher without a host", true, false, false, "minimised"},
      {"a registered host", true, true, false, "hidden"},
      {"the host gone again", true, false, false, "minimised"},
      {"no watcher, an XEmbed tray", false, false, true, "hidden"},
      {"a watcher without a host, an XEmbed tray", true, false, true, "hidden"},
      {"the XEmbed tray gone", false, false, false, "minimised"},
  };
  bool named = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.watcher && !named) {
      ASSERT_TRUE(watcher.start());
    }
    if (!c.watcher && named) watcher.leave();
    named = c.watcher;
    watcher.set_host(c.host);
    if (c.xembed && !xembed) {
      xembed = std::make_unique<XembedTrayOwner>();
      ASSERT_TRUE(xembed->owns());
    }
    if (!c.xembed) xembed.reset();
    EXPECT_EQ(close_window(), c.outcome);
    reopen();
    EXPECT_EQ(js(v, "return window.__state"), "\"kept\"");
  }
  // The item registered with the watcher whenever it appeared.
  EXPECT_FALSE(watcher.items.empty());
  // "open" on a shown window keeps it shown; other names do nothing.
  h.shell->handle_tray_menu("open");
  h.shell->handle_tray_menu("Open");
  EXPECT_TRUE(visible());
  g_subprocess_force_exit(wm);
  g_subprocess_wait(wm, nullptr, nullptr);
  g_object_unref(wm);
  std::filesystem::remove(rc);
}

// An X server of its own (the number it takes is read back from it, so parallel
// tests never race for one) and a session bus of its own, where this test runs
// again as the step above.
TEST(ShellClose, MinimisedWithoutATrayAndHiddenIntoOne) {
  if (g_getenv("OMBR_CLOSE_STEP")) return close_step();
  NEED_DISPLAY();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  GSubprocessLauncher* l = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE);
  g_subprocess_launcher_take_fd(l, fds[1], 3);
  GError* err = nullptr;
  GSubprocess* x = g_subprocess_launcher_spawn(l, &err, "Xvfb", "-displayfd", "3", "-screen", "0",
                                               "1280x900x24", "-nolisten", "tcp", nullptr);
  g_object_unref(l);
  ASSERT_TRUE(x) << (err ? err->message : "Xvfb");
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  ASSERT_FALSE(number.empty());

  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  int status = -1;
  std::string out =
      run_program({"env", "DISPLAY=:" + number, "OMBR_CLOSE_STEP=1", "dbus-run-session", "--", self,
                   "--gtest_filter=ShellClose.MinimisedWithoutATrayAndHiddenIntoOne"},
                  &status);
  g_subprocess_force_exit(x);
  g_subprocess_wait(x, nullptr, nullptr);
  g_object_unref(x);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
}  // namespace ombr::shell::test
