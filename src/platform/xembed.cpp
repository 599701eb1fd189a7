#include "platform/xembed.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

namespace ombr::shell {

bool xembed_tray_present(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  // gdk_selection_owner_get_for_display answers only for windows of this
  // process; a tray is another client, so Xlib is asked directly.
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

}  // namespace ombr::shell
