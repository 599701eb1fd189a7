#pragma once
// The XEmbed system tray of an X11 display: present when some client owns the
// selection _NET_SYSTEM_TRAY_S<screen> of the default screen. Kept apart from
// the rest of the shell: the X11 headers define macros that clash with ours.
#include <gdk/gdk.h>

namespace ombr::shell {

// False on a display that is not X11 (Wayland has no XEmbed tray).
bool xembed_tray_present(GdkDisplay* display);

}  // namespace ombr::shell
