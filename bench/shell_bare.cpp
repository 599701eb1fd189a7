// The reference of the shell's start-up benchmark: a bare WebKitGTK window of
// the app's size showing a static page with the app's background colours.
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "bare");
  gtk_window_set_default_size(GTK_WINDOW(w), 1100, 750);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* v = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(w), v);
  gtk_widget_show_all(w);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(v),
                            "<!doctype html><html><head><style>"
                            "html,body{margin:0;height:100%;background:#f6f6f8}"
                            "@media (prefers-color-scheme: dark){html,body{background:#15161a}}"
                            "header{height:48px;background:#fff}</style></head>"
                            "<body><header></header></body></html>",
                            nullptr);
  gtk_main();
  return 0;
}
