// Build-time generator: the app icon at one size of the hicolor theme, scaled
// from the largest icon file.
//
//   ombr_icongen <icon png> <size> <output png>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ombr_icongen ICON SIZE OUTPUT\n");
    return 2;
  }
  int size = std::atoi(argv[2]);
  GError* err = nullptr;
  GdkPixbuf* src = gdk_pixbuf_new_from_file(argv[1], &err);
  if (!src || size <= 0) {
    std::fprintf(stderr, "ombr_icongen: cannot read %s: %s\n", argv[1],
                 err ? err->message : "bad size");
    return 1;
  }
  GdkPixbuf* out = gdk_pixbuf_scale_simple(src, size, size, GDK_INTERP_HYPER);
  if (!out || !gdk_pixbuf_save(out, argv[3], "png", &err, nullptr)) {
    std::fprintf(stderr, "ombr_icongen: cannot write %s: %s\n", argv[3],
                 err ? err->message : "scaling failed");
    return 1;
  }
  g_object_unref(out);
  g_object_unref(src);
  return 0;
}
