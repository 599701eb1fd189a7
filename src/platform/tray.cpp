/*
 * Shows the program in the desktop tray by two routes that share one Shell: an item exported over
 * D-Bus, and a GTK icon that is created on first need and then shown or hidden. start() builds
 * both menus first, then exports the item, claims its bus name and watches for the watcher, whose
 * coming and going drives use_status_icon(). Clicks and menu choices from either route end in the
 * same Shell calls. The tooltip text is the one member guarded by a mutex; everything else belongs
 * to the main thread, and callbacks that may outlive the tray test the shared m_alive flag before
 * they touch it.
 */
#include "platform/tray.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <unistd.h>

#include "platform/shell.h"
#include "platform/xembed.h"

// GtkStatusIcon is deprecated in GTK 3 but is the only tray left where no
// StatusNotifierWatcher runs (plain X11 system trays).
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombr::shell {

namespace {

// Serves both as the bus name and as the interface name, so calls below pass it twice.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description and answers unknown methods itself, so
// on_method sees only what is declared here. A new property needs an entry here and a branch in
// get_property().
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
</node>)XML";

// Parsed on the first call and kept for the life of the process; callers borrow the pointer and
// must not unref it.
GDBusNodeInfo* introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// The icon as the protocol wants it: ARGB32 in network byte order.
GVariant* pixmaps(GdkPixbuf* icon) {
  // A null icon skips the loop's block and yields an empty array, which is still a valid value of
  // the property's type.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    int w = gdk_pixbuf_get_width(icon), h = gdk_pixbuf_get_height(icon);
    int stride = gdk_pixbuf_get_rowstride(icon), n = gdk_pixbuf_get_n_channels(icon);
    const guchar* px = gdk_pixbuf_read_pixels(icon);
    std::string argb;
    argb.reserve(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Rows are found through the stride, not w * n, because a pixbuf may pad its rows.
        const guchar* p = px + y * stride + x * n;
        // Alpha goes first, and a pixbuf without an alpha channel counts as opaque. A pure red RGB
        // pixel (255, 0, 0) becomes the bytes 255, 255, 0, 0. Writing single bytes keeps the order
        // the same on any host endianness.
        argb += char(n == 4 ? p[3] : 255);
        argb += char(p[0]);
        argb += char(p[1]);
        argb += char(p[2]);
      }
    // The bytes are copied into the variant, so argb may go out of scope afterwards.
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", w, h, data);
  }
  return g_variant_builder_end(&b);
}

// The element type is given explicitly because an empty array has no child from which GVariant
// could infer it.
GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// Until set_tooltip() is called the tooltip is the product name.
StatusNotifierTray::StatusNotifierTray(Shell& shell)
    : m_shell(shell), m_tooltip(shell.context().product_name) {}

// Clearing the flag first turns tooltip updates still queued and find_host() replies still pending
// into no-ops for this object. The flag is a plain bool, so destruction has to happen on the main
// thread, where those callbacks read it. Each handle is tested because start() may have stopped at
// any step; the bus reference goes last since the calls before it still use the connection.
StatusNotifierTray::~StatusNotifierTray() {
  *m_alive = false;
  if (m_watch_id) g_bus_unwatch_name(m_watch_id);
  if (m_host_signal_id) g_dbus_connection_signal_unsubscribe(m_bus, m_host_signal_id);
  if (m_owner_id) g_bus_unown_name(m_owner_id);
  if (m_object_id) g_dbus_connection_unregister_object(m_bus, m_object_id);
  if (m_menu_server) g_object_unref(m_menu_server);
  if (m_menu_root) g_object_unref(m_menu_root);
  if (m_status_icon) g_object_unref(m_status_icon);
  if (m_popup) gtk_widget_destroy(m_popup);
  if (m_bus) g_object_unref(m_bus);
}

// Both menus are made before any bus work, because the fallback icon needs m_popup as soon as it
// is shown. A missing session bus counts as success, with the GTK icon in use; failing to export
// the item or its menu is an error.
Status StatusNotifierTray::start() {
  const std::string& name = m_shell.context().product_name;
  const std::string open_text = "Open " + name, quit_text = "Quit " + name;

  // The menu: "open", a separator, "quit".
  m_menu_root = dbusmenu_menuitem_new_with_id(0);
  // The ids must differ within the menu, as the handler below tells the entries apart by them: 1
  // is open, 2 the separator, 3 quit, and 0 is the root.
  DbusmenuMenuitem* open = dbusmenu_menuitem_new_with_id(kOpenId);
  DbusmenuMenuitem* sep = dbusmenu_menuitem_new_with_id(2);
  DbusmenuMenuitem* quit = dbusmenu_menuitem_new_with_id(kQuitId);
  if (!m_menu_root || !open || !sep || !quit) return fail("cannot create the tray menu");
  dbusmenu_menuitem_property_set(open, DBUSMENU_MENUITEM_PROP_LABEL, open_text.c_str());
  dbusmenu_menuitem_property_set(sep, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
  dbusmenu_menuitem_property_set(quit, DBUSMENU_MENUITEM_PROP_LABEL, quit_text.c_str());
  // One handler serves both entries. It translates the numeric id into the same "open" and "quit"
  // words that the GTK menu sends, so the Shell need not know which menu was used.
  auto on_item = +[](DbusmenuMenuitem* mi, guint, gpointer p) {
    auto* self = static_cast<StatusNotifierTray*>(p);
    int id = dbusmenu_menuitem_get_id(mi);
    self->m_shell.handle_tray_menu(id == kOpenId ? "open" : id == kQuitId ? "quit" : "");
  };
  g_signal_connect(open, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item), this);
  g_signal_connect(quit, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item), this);
  dbusmenu_menuitem_child_append(m_menu_root, open);
  dbusmenu_menuitem_child_append(m_menu_root, sep);
  dbusmenu_menuitem_child_append(m_menu_root, quit);
  // The root took its own reference to each child when it was appended, so the local ones are
  // dropped here.
  g_object_unref(open);
  g_object_unref(sep);
  g_object_unref(quit);

  // The same menu for the fallback icon.
  m_popup = gtk_menu_new();
  // A new widget has a floating reference; sinking it makes the tray an owner, since no container
  // holds this menu.
  g_object_ref_sink(m_popup);
  auto add = [&](const std::string& text, const char* id) {
    GtkWidget* it = gtk_menu_item_new_with_label(text.c_str());
    // Only the pointer is stored, without a copy, so id must be a string that lives as long as the
    // item. The literals passed below do.
    g_object_set_data(G_OBJECT(it), "ombr-id", const_cast<char*>(id));
    g_signal_connect(it, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer p) {
                       static_cast<StatusNotifierTray*>(p)->m_shell.handle_tray_menu(
                           static_cast<const char*>(g_object_get_data(G_OBJECT(it), "ombr-id")));
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(m_popup), it);
  };
  add(open_text, "open");
  gtk_menu_shell_append(GTK_MENU_SHELL(m_popup), gtk_separator_menu_item_new());
  add(quit_text, "quit");
  // GTK 3 widgets start hidden. For a menu this shows the entries but does not pop up the menu
  // itself.
  gtk_widget_show_all(m_popup);

  GError* err = nullptr;
  m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!m_bus) {
    // No session bus at all: only the plain X11 tray can show us.
    g_clear_error(&err);
    use_status_icon(true);
    return {};
  }
  // The null slot is the property setter: every property in the description is read-only.
  static const GDBusInterfaceVTable vtable = {
      &StatusNotifierTray::on_method, &StatusNotifierTray::on_get_property, nullptr, {}};
  // The object is exported before the name is claimed and before the watcher hears of it, so a
  // host that looks the item up finds its properties already answered.
  m_object_id = g_dbus_connection_register_object(m_bus, kItemPath, introspection()->interfaces[0],
                                                  &vtable, this, nullptr, &err);
  if (!m_object_id) {
    std::string text = err ? err->message : "cannot export the tray icon";
    g_clear_error(&err);
    return fail(text);
  }
  m_menu_server = dbusmenu_server_new(kMenuPath);
  if (!m_menu_server) return fail("cannot export the tray menu");
  dbusmenu_server_set_root(m_menu_server, m_menu_root);

  // The process id keeps instances apart: process 4242 gets "org.kde.StatusNotifierItem-4242-1".
  // The string must be set before the watch below, whose callback sends it.
  m_bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  m_owner_id = g_bus_own_name_on_connection(m_bus, m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                            nullptr, nullptr, nullptr, nullptr);
  // Register with the tray host whenever one is there; the plain tray icon
  // stands in while none is.
  m_watch_id = g_bus_watch_name_on_connection(
      m_bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection* bus, const gchar*, const gchar*, gpointer p) {
        // Runs for a watcher that is already there and again after one restarts, so the item is
        // registered anew with each new owner of the name. GDBus also reports the initial absence
        // through the second callback, which is why start() does not show the fallback itself on
        // this path.
        auto* self = static_cast<StatusNotifierTray*>(p);
        g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher,
                               "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->m_bus_name.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        self->use_status_icon(false);
      },
      +[](GDBusConnection*, const gchar*, gpointer p) {
        static_cast<StatusNotifierTray*>(p)->use_status_icon(true);
      },
      this, nullptr);
  // A host that comes later shows the item; the stand-in then goes.
  m_host_signal_id = g_dbus_connection_signal_subscribe(
      m_bus, nullptr, kWatcher, "StatusNotifierHostRegistered", "/StatusNotifierWatcher", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
          gpointer p) { static_cast<StatusNotifierTray*>(p)->use_status_icon(false); },
      this, nullptr);
  return {};
}

// Without a bus, done runs before this function returns; otherwise it runs later from the main
// loop. It is called once on each path, even if the tray has been destroyed meanwhile.
void StatusNotifierTray::find_host(std::function<void(bool shown)> done) {
  // Without a StatusNotifier host the item is seen nowhere; an XEmbed tray can
  // still show the stand-in icon, which is then put there.
  auto without_host = [this](const std::function<void(bool)>& done) {
    bool xembed = xembed_tray_present(gdk_display_get_default());
    if (xembed) use_status_icon(true);
    done(xembed);
  };
  // With no connection there is nobody to ask, so the XEmbed check decides at once.
  if (!m_bus) return without_host(done);
  struct Ask {
    StatusNotifierTray* self;
    std::shared_ptr<bool> alive;
    std::function<void(bool)> done;
    std::function<void(const std::function<void(bool)>&)> without_host;
  };
  // A watcher that does not answer within a second counts as none.
  g_dbus_connection_call(
      m_bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr,
      +[](GObject* bus, GAsyncResult* res, gpointer p) {
        // Takes back ownership of the request allocated below, so it is freed on every return.
        std::unique_ptr<Ask> ask(static_cast<Ask*>(p));
        // A timeout, a missing watcher and an error reply all give null here and are treated
        // alike, as no host.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, nullptr);
        bool host = false;
        if (reply) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          // The call checked only that the reply is a variant; what is inside can be of any type,
          // so it is tested before it is read as a boolean.
          host = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                 g_variant_get_boolean(value);
          if (value) g_variant_unref(value);
          g_variant_unref(reply);
        }
        // This test must precede without_host, which captured the tray's address. The caller still
        // gets its answer, as not shown.
        if (!*ask->alive) return ask->done(false);
        if (host) return ask->done(true);
        ask->without_host(ask->done);
      },
      new Ask{this, m_alive, std::move(done), without_host});
}

void StatusNotifierTray::use_status_icon(bool on) {
  // Created once and kept; later calls only switch visibility. Switching off before an icon exists
  // does nothing.
  if (on && !m_status_icon) {
    m_status_icon = gtk_status_icon_new_from_pixbuf(m_shell.icon());
    gtk_status_icon_set_title(m_status_icon, m_shell.context().product_name.c_str());
    gtk_status_icon_set_tooltip_text(m_status_icon, tooltip().c_str());
    // activate = a left click: toggles the window; the menu opens on the right button.
    g_signal_connect(m_status_icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer p) {
                       static_cast<StatusNotifierTray*>(p)->m_shell.toggle_main_window();
                     }),
                     this);
    g_signal_connect(m_status_icon, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer p) {
                       auto* self = static_cast<StatusNotifierTray*>(p);
                       // The position function receives the icon as its data and places the menu
                       // beside it.
                       gtk_menu_popup(GTK_MENU(self->m_popup), nullptr, nullptr,
                                      gtk_status_icon_position_menu, icon, button, time);
                     }),
                     this);
  }
  if (m_status_icon) gtk_status_icon_set_visible(m_status_icon, on);
}

void StatusNotifierTray::set_tooltip(std::string text) {
  {
    // The lock covers only the swap of the text, so a caller waits at most for another short copy
    // or move.
    std::lock_guard lock(m_mutex);
    m_tooltip = std::move(text);
  }
  // Never waits for the main loop: a worker may call this while the main
  // thread is busy with a command that takes the same core locks.
  GtkMainLoop().post([this, alive = m_alive] {
    if (*alive) publish_tooltip();
  });
}

std::string StatusNotifierTray::tooltip() const {
  std::lock_guard lock(m_mutex);
  return m_tooltip;
}

// Reads the current text when it runs, so after several quick changes each queued update shows the
// newest. The signal carries no text: the host answers it by reading ToolTip again, which lands in
// get_property().
void StatusNotifierTray::publish_tooltip() {
  if (m_status_icon) gtk_status_icon_set_tooltip_text(m_status_icon, tooltip().c_str());
  if (m_bus && m_object_id)
    g_dbus_connection_emit_signal(m_bus, nullptr, kItemPath, "org.kde.StatusNotifierItem",
                                  "NewToolTip", nullptr, nullptr);
}

// Returns a new value for GDBus to take over, or null for a name it does not know.
GVariant* StatusNotifierTray::get_property(const char* name) {
  std::string_view p = name;
  const AppContext& ctx = m_shell.context();
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string("main");
  if (p == "Title") return g_variant_new_string(ctx.product_name.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return pixmaps(m_shell.icon());
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
  if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
      p == "AttentionMovieName")
    return g_variant_new_string("");
  // The tooltip goes into the third slot, the title; the icon and description slots stay blank.
  // The "@" takes the ready-made array as it is.
  if (p == "ToolTip") {
    std::string text = tooltip();
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), text.c_str(), "");
  }
  // False tells the host that the item has an action of its own, so a left click should call
  // Activate rather than open the menu.
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

GVariant* StatusNotifierTray::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* prop, GError** error,
                                              gpointer p) {
  GVariant* v = static_cast<StatusNotifierTray*>(p)->get_property(prop);
  // GDBus requires the error to be set whenever a getter returns null.
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
  return v;
}

void StatusNotifierTray::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* method, GVariant*, GDBusMethodInvocation* inv,
                                   gpointer p) {
  auto* self = static_cast<StatusNotifierTray*>(p);
  // A left click; the right button's menu is the host's, from dbusmenu.
  if (std::string_view(method) == "Activate") self->m_shell.toggle_main_window();
  // Every method is answered, including those that do nothing here, because a caller without a
  // reply would wait until its timeout. No declared method has output arguments, so an empty
  // result fits them all.
  g_dbus_method_invocation_return_value(inv, nullptr);
}

}  // namespace ombr::shell
