#pragma once
// What the window tests ask of the X server directly (xid.cpp: the X11 headers
// define macros, Bool and Status among them, that clash with the rest).
#include <gtk/gtk.h>

#include <string>

namespace ombr::shell::test {

// The X window id of a shown window, in decimal.
std::string x_window_id(GtkWindow* w);

// True once a window manager has put its frame around the shown window.
bool managed_by_window_manager(GtkWindow* w);

// Holds the XEmbed system tray's selection of the default screen, as a tray
// does, on an X connection of its own; gives it up when destroyed.
class XembedTrayOwner {
 public:
  XembedTrayOwner();
  ~XembedTrayOwner();
  XembedTrayOwner(const XembedTrayOwner&) = delete;
  XembedTrayOwner& operator=(const XembedTrayOwner&) = delete;
  bool owns() const;

 private:
  struct Impl;
  Impl* m;
};

}  // namespace ombr::shell::test
