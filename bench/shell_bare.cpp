// The reference of the shell's start-up benchmark: a bare WebKitGTK window of
// the app's size. Without an argument it shows a near-empty page with the app's
// background colours; with one it loads that address (the static frame, or a
// page of the interface-runtime comparison). Each new page title is printed on
// a line of its own, so that a page can report what it measured.
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "bare");
  gtk_window_set_default_size(GTK_WINDOW(w), 1100, 750);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* v = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(w), v);
  g_signal_connect(v, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                     const char* t = webkit_web_view_get_title(view);
                     std::printf("title: %s\n", t ? t : "");
                     std::fflush(stdout);
                   }),
                   nullptr);
  gtk_widget_show_all(w);
  if (argc > 1)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), argv[1]);
  else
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
