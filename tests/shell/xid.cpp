// Kept apart: the X11 headers define macros (Bool, Status) that clash with ours.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "shell/x11.h"

namespace ombr::shell::test {

std::string x_window_id(GtkWindow* w) {
  return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(w))));
}

}  // namespace ombr::shell::test

namespace ombr::shell::test {

bool managed_by_window_manager(GtkWindow* w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  if (!gw) return false;
  Display* x = GDK_WINDOW_XDISPLAY(gw);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(x, GDK_WINDOW_XID(gw), &root, &parent, &children, &n)) return false;
  if (children) XFree(children);
  return parent != root;  // a window manager puts its frame around the window
}

struct XembedTrayOwner::Impl {
  Display* display = nullptr;
  Window window = 0;
};

XembedTrayOwner::XembedTrayOwner() : m(new Impl) {
  m->display = XOpenDisplay(nullptr);
  if (!m->display) return;
  int screen = DefaultScreen(m->display);
  m->window = XCreateSimpleWindow(m->display, RootWindow(m->display, screen), 0, 0, 1, 1, 0, 0, 0);
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  XSetSelectionOwner(m->display, XInternAtom(m->display, name.c_str(), False), m->window,
                     CurrentTime);
  XSync(m->display, False);
}

XembedTrayOwner::~XembedTrayOwner() {
  if (m->display) {
    // The selection goes with the window; synced, so that the next client to
    // ask the server already finds no tray.
    if (m->window) XDestroyWindow(m->display, m->window);
    XSync(m->display, False);
    XCloseDisplay(m->display);
  }
  delete m;
}

bool XembedTrayOwner::owns() const {
  return m->display && m->window;
}

}  // namespace ombr::shell::test
