// Kept apart: the X11 headers define macros (Bool, Status) that clash with ours.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

namespace ombr::shell::test {

std::string x_window_id(GtkWindow* w) {
  return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(w))));
}

}  // namespace ombr::shell::test
