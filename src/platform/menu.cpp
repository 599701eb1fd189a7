// The application menu: the product menu and the Edit menu as the window's
// menu bar. Edit actions go to the web view as editing commands, so they act
// on whatever has the focus inside the page.
#include "platform/shell.h"

namespace ombr::shell {

namespace {

// What the menu handlers get as their data pointer, one for each window. It owns none of the three
// pointers, and the window frees it, so a handler must not keep it beyond the window's life.
struct MenuTarget {
  Shell* shell;
  GtkWindow* window;
  WebKitWebView* view;
};

// A null accel or a key of 0 leaves the item without a shortcut, and a null cb leaves it without a
// handler. An underscore in text marks the mnemonic letter: "Cu_t" shows as Cut with the t
// underlined.
GtkWidget* item(GtkWidget* menu, const char* text, GtkAccelGroup* accel, guint key,
                GdkModifierType mods, GCallback cb, gpointer data) {
  GtkWidget* it = gtk_menu_item_new_with_mnemonic(text);
  // The key emits the same "activate" signal as a click, so one handler serves both.
  if (accel && key) gtk_widget_add_accelerator(it, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  if (cb) g_signal_connect(it, "activate", cb, data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), it);
  return it;
}

void separator(GtkWidget* menu) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

// The command is a template argument because the handler's single data pointer already carries the
// target; each instantiation is a plain function that GTK can call.
template <const char* Command>
void editing(GtkMenuItem*, gpointer p) {
  auto* t = static_cast<MenuTarget*>(p);
  if (t->view) webkit_web_view_execute_editing_command(t->view, Command);
}

// Named arrays, since a string literal cannot itself be a template argument.
constexpr char kUndo[] = WEBKIT_EDITING_COMMAND_UNDO;
constexpr char kRedo[] = WEBKIT_EDITING_COMMAND_REDO;
constexpr char kCut[] = WEBKIT_EDITING_COMMAND_CUT;
constexpr char kCopy[] = WEBKIT_EDITING_COMMAND_COPY;
constexpr char kPaste[] = WEBKIT_EDITING_COMMAND_PASTE;
constexpr char kSelectAll[] = WEBKIT_EDITING_COMMAND_SELECT_ALL;

// Returns as soon as the dialog is shown: the dialog is modal to its window but runs no nested
// loop, and its response handler destroys it. A null icon is allowed, as GTK then falls back to
// the default window icon.
void show_about(GtkMenuItem*, gpointer p) {
  auto* t = static_cast<MenuTarget*>(p);
  const AppContext& ctx = t->shell->context();
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* a = GTK_ABOUT_DIALOG(about);
  gtk_about_dialog_set_program_name(a, ctx.product_name.c_str());
  gtk_about_dialog_set_version(a, ctx.version.c_str());
  gtk_about_dialog_set_copyright(a, std::string(kCopyright).c_str());
  gtk_about_dialog_set_logo(a, t->shell->icon());
  gtk_window_set_title(GTK_WINDOW(about), ("About " + ctx.product_name).c_str());
  gtk_window_set_transient_for(GTK_WINDOW(about), t->window);
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

void hide_window(GtkMenuItem*, gpointer p) {
  auto* t = static_cast<MenuTarget*>(p);
  if (t->window == t->shell->main_window())
    t->shell->hide_main_window();
  else
    gtk_widget_hide(GTK_WIDGET(t->window));
}

// Only stops the main loop; run() then returns 0 and its caller does the shutdown.
void quit_app(GtkMenuItem*, gpointer p) {
  static_cast<MenuTarget*>(p)->shell->quit(0);
}

}  // namespace

// Needs the windows from create_windows(), and gives each its own bar, accelerator group and
// target.
Status Shell::build_app_menu() {
  std::vector<Window*> windows;
  if (m_main) windows.push_back(m_main.get());
  for (auto& w : m_other_windows) windows.push_back(w.get());
  const std::string& name = m_ctx.product_name;

  for (Window* w : windows) {
    auto* target = new MenuTarget{this, w->window, w->view};
    // Ties the target's life to the window. Setting this key again would free the old target while
    // the earlier bar's items still point to it, so build the menu only once per window.
    g_object_set_data_full(G_OBJECT(w->window), "ombr-menu-target", target,
                           [](gpointer p) { delete static_cast<MenuTarget*>(p); });
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(w->window, accel);
    // The window holds its own reference, so accel stays valid for the items below.
    g_object_unref(accel);
    const auto ctrl = GDK_CONTROL_MASK;

    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* app_menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(app_menu), accel);
    item(app_menu, ("About " + name).c_str(), nullptr, 0, GdkModifierType(0),
         G_CALLBACK(show_about), target);
    separator(app_menu);
    item(app_menu, "Services", nullptr, 0, GdkModifierType(0), nullptr, nullptr);
    separator(app_menu);
    item(app_menu, ("Hide " + name).c_str(), accel, GDK_KEY_h, ctrl, G_CALLBACK(hide_window),
         target);
    item(app_menu, "Hide Others", accel, GDK_KEY_h, GdkModifierType(ctrl | GDK_MOD1_MASK), nullptr,
         nullptr);
    item(app_menu, "Show All", nullptr, 0, GdkModifierType(0), nullptr, nullptr);
    separator(app_menu);
    item(app_menu, ("Quit " + name).c_str(), nullptr, 0, GdkModifierType(0), G_CALLBACK(quit_app),
         target);
    GtkWidget* app_item = gtk_menu_item_new_with_label(name.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(app_item), app_menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), app_item);

    GtkWidget* edit_menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(edit_menu), accel);
    // A GTK window tries its accelerators before the focused widget sees the key, so Ctrl+Z
    // reaches the page as an editing command.
    item(edit_menu, "Undo", accel, GDK_KEY_z, ctrl, G_CALLBACK(editing<kUndo>), target);
    item(edit_menu, "Redo", accel, GDK_KEY_y, ctrl, G_CALLBACK(editing<kRedo>), target);
    separator(edit_menu);
    item(edit_menu, "Cu_t", accel, GDK_KEY_x, ctrl, G_CALLBACK(editing<kCut>), target);
    item(edit_menu, "_Copy", accel, GDK_KEY_c, ctrl, G_CALLBACK(editing<kCopy>), target);
    item(edit_menu, "_Paste", accel, GDK_KEY_v, ctrl, G_CALLBACK(editing<kPaste>), target);
    item(edit_menu, "Select _All", accel, GDK_KEY_a, ctrl, G_CALLBACK(editing<kSelectAll>), target);
    GtkWidget* edit_item = gtk_menu_item_new_with_label("Edit");
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(edit_item), edit_menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), edit_item);

    // The view was packed from the end with expand set, so the bar lands above it at its natural
    // height although it is added later.
    gtk_box_pack_start(GTK_BOX(w->box), bar, FALSE, FALSE, 0);
    // The window was shown before the bar existed, and new widgets start hidden.
    gtk_widget_show_all(bar);
    // In compositing mode the web view does not repaint what a closed menu
    // uncovers (seen under X with and without a window manager): it redraws
    // its last frame once asked.
    g_signal_connect_swapped(bar, "deactivate", G_CALLBACK(gtk_widget_queue_draw), w->view);
  }
  return {};
}

}  // namespace ombr::shell
