// The shell's page-side facilities ("shell:..." names): granted ones are
// answered here, refused and unknown ones are rejected with a text.
#include <functional>
#include <string_view>
#include <unordered_map>

#include "json/value.h"
#include "platform/appconfig/access.h"
#include "platform/appconfig/facility_args.h"
#include "platform/shell.h"

namespace ombr::shell {

namespace {

// The page parses whatever follows the leading "1" of a reply as JSON, so even plain text must go
// through the JSON writer; a title holding quotes would otherwise break the reply.
std::string jstr(std::string_view s) {
  return json::write_compact(json::Value(s));
}
std::string jbool(bool b) {
  return b ? "true" : "false";
}
std::string jsize(int w, int h) {
  json::Value v = json::Value::object();
  v["width"] = json::Value(w);
  v["height"] = json::Value(h);
  return json::write_compact(v);
}

// A missing key and an empty string both come back empty, so a caller that needs a value must test
// for empty.
std::string str_opt(const json::Value& o, std::string_view key) {
  const std::string* s = o.find_string(key);
  return s ? *s : std::string();
}

// Until the window is realized there is no GdkWindow; the zero state has no bits set, so the page
// then hears false for both minimized and fullscreen.
GdkWindowState window_state(GtkWindow* win) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
  return gw ? gdk_window_get_state(gw) : GdkWindowState(0);
}

// GTK counts in logical pixels: at scale factor 2, a window 800 wide still reports 800, and
// window.scale_factor gives the multiplier.
void window_size(Shell&, std::string_view, GtkWindow* win,
                 std::function<void(Result<std::string>)>& done) {
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);
  done(jsize(width, height));
}

}  // namespace

// Each path calls `done` once or, for a dialog, moves it on to be called when the user answers. A
// handler that did neither would leave the page's call pending. The bridge passes its direct
// answer here, without the hop to the main loop that commands get, so `done` must be called on the
// main thread.
void Shell::run_facility(const std::string& name, const json::Value& args,
                         std::function<void(Result<std::string>)> done) {
  // Access is decided on the full name, prefix included, before either table is searched. A new
  // facility therefore needs both a handler below and a grant in facility_access.
  switch (facility_access(name)) {
    case Access::Refused:
      return done(fail(facility_refused_text(name)));
    case Access::Unknown:
      return done(fail(facility_unknown_text(name)));
    case Access::Granted:
      break;
  }
  using Done = std::function<void(Result<std::string>)>;
  // What the page may ask without a window.
  using Handler = void (*)(Shell & shell, std::string_view f, const json::Value& args, Done& done);
  // Built once, on the first granted call. The keys are views of string literals, which outlive
  // the table; a key made from a temporary string would dangle. The lambdas capture nothing, as
  // they must to convert to plain function pointers.
  static const std::unordered_map<std::string_view, Handler> k_handlers = {
      {"dialog.open", &Shell::facility_dialog},
      {"dialog.save", &Shell::facility_dialog},
      {"opener.open_url",
       [](Shell& s, std::string_view, const json::Value& args, Done& done) {
         // Malformed arguments and URLs outside the scope end here with the reader's own text,
         // before the opener is involved.
         auto url = read_open_url(args);
         if (!url) return done(fail(url.error()));
         auto r = s.m_opener->open(*url);
         done(r ? Result<std::string>("null") : fail(r.error()));
       }},
      {"opener.reveal_item",
       [](Shell&, std::string_view, const json::Value& args, Done& done) {
         std::string path = str_opt(args, "path");
         if (path.empty() || !g_path_is_absolute(path.c_str()))
           return done(fail("an absolute path is required"));
         gchar* dir = g_path_get_dirname(path.c_str());
         gchar* uri = g_filename_to_uri(dir, nullptr, nullptr);
         g_free(dir);
         GError* err = nullptr;
         // A failed URI conversion skips the launch and leaves `err` null, which is why the
         // message below needs a fallback text.
         bool ok = uri && g_app_info_launch_default_for_uri(uri, nullptr, &err);
         g_free(uri);
         // Copied before g_clear_error frees the message it comes from.
         std::string text = err ? err->message : "cannot show the item";
         g_clear_error(&err);
         done(ok ? Result<std::string>("null") : fail(text));
       }},
      {"event.listen",
       [](Shell&, std::string_view, const json::Value&, Done& done) { done(std::string("null")); }},
      {"event.unlisten",
       [](Shell&, std::string_view, const json::Value&, Done& done) { done(std::string("null")); }},
      {"event.emit",
       [](Shell& s, std::string_view, const json::Value& args, Done& done) {
         const json::Value* payload = args.find("payload");
         // This only queues the event; delivery runs later from the main loop, so the "null" reply
         // doesn't tell the page that the event has arrived. A missing name goes out as an empty
         // one.
         s.m_events.emit(str_opt(args, "event"),
                         json::write_compact(payload ? *payload : json::Value()));
         done(std::string("null"));
       }},
      {"app.name", [](Shell& s, std::string_view, const json::Value&,
                      Done& done) { done(jstr(s.m_ctx.product_name)); }},
      {"app.version", [](Shell& s, std::string_view, const json::Value&,
                         Done& done) { done(jstr(s.m_ctx.version)); }},
      {"app.identifier", [](Shell& s, std::string_view, const json::Value&,
                            Done& done) { done(jstr(s.m_ctx.identifier)); }},
      {"path.home_dir", [](Shell&, std::string_view, const json::Value&,
                           Done& done) { done(jstr(g_get_home_dir())); }},
      {"path.data_dir", [](Shell&, std::string_view, const json::Value&,
                           Done& done) { done(jstr(g_get_user_data_dir())); }},
      {"path.temp_dir", [](Shell&, std::string_view, const json::Value&,
                           Done& done) { done(jstr(g_get_tmp_dir())); }},
      {"path.download_dir", &Shell::facility_special_dir},
      {"path.document_dir", &Shell::facility_special_dir},
  };
  // What needs the main window.
  using WindowHandler = void (*)(Shell & shell, std::string_view f, GtkWindow * win, Done & done);
  static const std::unordered_map<std::string_view, WindowHandler> k_window_handlers = {
      {"window.title",
       [](Shell&, std::string_view, GtkWindow* win, Done& done) {
         // GTK returns null for a window that never had a title, and a string_view can't be built
         // from null.
         done(jstr(gtk_window_get_title(win) ? gtk_window_get_title(win) : ""));
       }},
      {"window.is_visible",
       [](Shell&, std::string_view, GtkWindow* win, Done& done) {
         done(jbool(gtk_widget_get_visible(GTK_WIDGET(win))));
       }},
      {"window.is_focused", [](Shell&, std::string_view, GtkWindow* win,
                               Done& done) { done(jbool(gtk_window_is_active(win))); }},
      {"window.is_maximized", [](Shell&, std::string_view, GtkWindow* win,
                                 Done& done) { done(jbool(gtk_window_is_maximized(win))); }},
      {"window.is_minimized",
       [](Shell&, std::string_view, GtkWindow* win, Done& done) {
         done(jbool(window_state(win) & GDK_WINDOW_STATE_ICONIFIED));
       }},
      {"window.is_fullscreen",
       [](Shell&, std::string_view, GtkWindow* win, Done& done) {
         done(jbool(window_state(win) & GDK_WINDOW_STATE_FULLSCREEN));
       }},
      {"window.is_decorated", [](Shell&, std::string_view, GtkWindow* win,
                                 Done& done) { done(jbool(gtk_window_get_decorated(win))); }},
      {"window.is_resizable", [](Shell&, std::string_view, GtkWindow* win,
                                 Done& done) { done(jbool(gtk_window_get_resizable(win))); }},
      {"window.scale_factor",
       [](Shell&, std::string_view, GtkWindow* win, Done& done) {
         done(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(win))));
       }},
      {"window.inner_size", &window_size},
      {"window.outer_size", &window_size},
      {"window.outer_position",
       [](Shell&, std::string_view, GtkWindow* win, Done& done) {
         int x = 0, y = 0;
         gtk_window_get_position(win, &x, &y);
         json::Value v = json::Value::object();
         v["x"] = json::Value(x);
         v["y"] = json::Value(y);
         done(json::write_compact(v));
       }},
      {"window.toggle_maximize",
       [](Shell&, std::string_view, GtkWindow* win, Done& done) {
         if (gtk_window_is_maximized(win))
           gtk_window_unmaximize(win);
         else
           gtk_window_maximize(win);
         // Maximizing is a request to the window manager, so the reply may go out before the state
         // changes; window.is_maximized asked at once can still give the old answer.
         done(std::string("null"));
       }},
  };

  // "shell:dialog.open" becomes "dialog.open". The view points into `name`, so a handler may not
  // keep it beyond this call.
  std::string_view f = std::string_view(name).substr(6);  // after "shell:"
  if (auto it = k_handlers.find(f); it != k_handlers.end()) return it->second(*this, f, args, done);
  // Looked up only after the first table has missed, so that paths, events and dialogs work
  // without a main window.
  GtkWindow* win = main_window();
  if (!win) return done(fail("no window labelled main"));
  if (auto it = k_window_handlers.find(f); it != k_window_handlers.end())
    return it->second(*this, f, win, done);
  // Kept out of the table because it needs the web view as well as the window; without a view it
  // falls through to the unknown-facility text.
  if (f == "webview.size" && web_view()) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(web_view()), &a);
    return done(jsize(a.width, a.height));
  }
  done(fail(facility_unknown_text(name)));
}

void Shell::facility_dialog(Shell& shell, std::string_view f, const json::Value& args,
                            std::function<void(Result<std::string>)>& done) {
  auto request = read_dialog_request(args, f == "dialog.save");
  if (!request) return done(fail(request.error()));
  // `done` is moved out through the reference, leaving the caller's copy unusable; run_facility
  // returns right after the handler and doesn't touch it again.
  shell.open_dialog(*request, std::move(done));
}

void Shell::facility_special_dir(Shell&, std::string_view f, const json::Value&,
                                 std::function<void(Result<std::string>)>& done) {
  // Every name but path.download_dir gets the documents folder, so a third name in the table would
  // need its own case here.
  const char* d = g_get_user_special_dir(f == "path.download_dir" ? G_USER_DIRECTORY_DOWNLOAD
                                                                  : G_USER_DIRECTORY_DOCUMENTS);
  d ? done(jstr(d)) : done(fail("the folder is not known"));
}

// Returns as soon as the dialog is shown; the answer comes later, from the response handler.
void Shell::open_dialog(const DialogRequest& r, std::function<void(Result<std::string>)> done) {
  GtkFileChooserAction action = r.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The native chooser is not a widget owned by its parent: this reference is ours and is dropped
  // in the response handler. The parent may be null, as dialogs are served before the window
  // check.
  GtkFileChooserNative* dlg =
      gtk_file_chooser_native_new(r.title.c_str(), main_window(), action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_select_multiple(fc, r.multiple);
  if (r.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);

  const std::string& def = r.default_path;
  if (!def.empty()) {
    // An existing folder is opened as the starting place in all modes, even when saving, where it
    // would otherwise be split into a parent and a file name.
    if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, def.c_str());
    } else if (r.save) {
      gchar* dir = g_path_get_dirname(def.c_str());
      gchar* base = g_path_get_basename(def.c_str());
      // For "/home/u/out.json" the dialog starts in "/home/u" with "out.json" filled in. For a
      // bare "out.json" the folder part is ".", so the folder is left to GTK and only the name is
      // set.
      if (g_path_is_absolute(def.c_str())) gtk_file_chooser_set_current_folder(fc, dir);
      gtk_file_chooser_set_current_name(fc, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(fc, def.c_str());
    }
  }
  for (const DialogFilter& f : r.filters) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, f.name.c_str());
    // Extensions come without the dot, so "json" gives the pattern "*.json".
    for (const std::string& e : f.extensions) gtk_file_filter_add_pattern(ff, ("*." + e).c_str());
    // The chooser takes over the filter's floating reference, so there is nothing to release here.
    gtk_file_chooser_add_filter(fc, ff);
  }

  struct Pending {
    std::function<void(Result<std::string>)> done;
    DialogRequest request;
  };
  // `r` refers to a local of the caller that is gone by the time the user answers, so the request
  // is copied to the heap along with `done`. The response handler deletes it.
  auto* pending = new Pending{std::move(done), r};
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     auto* pend = static_cast<Pending*>(p);
                     std::vector<std::string> paths;
                     // Cancelling or closing the dialog leaves `paths` empty, which dialog_reply
                     // turns into null: a successful answer, not an error.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* i = names; i; i = i->next)
                         paths.emplace_back(static_cast<const char*>(i->data));
                       // Both the list and its strings belong to the caller; the paths were copied
                       // above.
                       g_slist_free_full(names, g_free);
                     }
                     // The request is needed again here because the reply's shape depends on it: a
                     // list for a dialog of several, else one path. The answer must come before
                     // `pend` is deleted.
                     pend->done(dialog_reply(pend->request, paths));
                     delete pend;
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

}  // namespace ombr::shell
