#include "platform/shell.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>

#include "core/tray_tooltip.h"
#include "platform/appconfig/access.h"
#include "platform/tray.h"

namespace ombr::shell {

namespace {

std::atomic<GThread*> g_main_thread{nullptr};

void make_private_dir(const std::string& dir) {
  g_mkdir_with_parents(dir.c_str(), 0700);
  chmod(dir.c_str(), 0700);  // an older, looser folder is tightened
}

std::string under(const char* base, std::string_view leaf) {
  gchar* p = g_build_filename(base, std::string(leaf).c_str(), nullptr);
  std::string s = p;
  g_free(p);
  return s;
}

}  // namespace

bool on_main_thread() {
  return g_main_thread.load() == g_thread_self();
}

void apply_webkit_defaults() {
  // WebKit paints the page's tiles on the CPU rather than through GL. Measured
  // on the start-up benchmark (bench/shell_results.md): the idle process tree
  // is about 60 MiB smaller and the first paint a third sooner, and a long
  // streamed answer shows as fast. Every web process inherits it; a value
  // already in the environment (0 for GPU painting) is kept.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // This process runs no script: its JavaScriptCore only turns the page's
  // bridge messages into values and replies. No JIT for it (about 2 MiB less);
  // the page's own web process keeps its JIT.
  jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
}

std::string default_webview_data_dir() {
  return under(g_get_user_data_dir(), kIdentifier);
}
std::string default_webview_cache_dir() {
  return under(g_get_user_cache_dir(), kIdentifier);
}

// ---- main loop, events, opener --------------------------------------------------------

void GtkMainLoop::post(std::function<void()> work) {
  auto* w = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      w, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

Status SystemUrlOpener::open(const std::string& url) {
  if (!url_in_opener_scope(url)) return fail(url_refused_text(url));
  auto launch = [url]() -> Status {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      std::string text = err ? err->message : "cannot open the address";
      g_clear_error(&err);
      return fail(text);
    }
    return {};
  };
  if (on_main_thread()) return launch();
  // From a worker: launch on the main thread and wait (no lock is held here).
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Status result;
  };
  auto wait = std::make_shared<Wait>();
  GtkMainLoop().post([wait, launch] {
    Status r = launch();
    std::lock_guard lock(wait->m);
    wait->result = std::move(r);
    wait->done = true;
    wait->cv.notify_all();
  });
  std::unique_lock lock(wait->m);
  wait->cv.wait(lock, [&] { return wait->done; });
  return wait->result;
}

// ---- the shell -------------------------------------------------------------------------

Shell::Shell(AppContext ctx, App& app, Dispatcher& dispatcher, PageEvents& events,
             ShellOptions options)
    : m_ctx(std::move(ctx)),
      m_app(app),
      m_dispatcher(dispatcher),
      m_events(events),
      m_options(std::move(options)),
      m_opener(m_options.opener ? m_options.opener : &m_system_opener) {
  g_main_thread.store(g_thread_self());
  m_loop = g_main_loop_new(nullptr, FALSE);
  if (m_ctx.icon.rgba) {
    // A copy: the pixbuf must not point into the table for its whole life.
    GBytes* px = g_bytes_new(m_ctx.icon.rgba, size_t(m_ctx.icon.width) * m_ctx.icon.height * 4);
    m_icon = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, m_ctx.icon.width,
                                       m_ctx.icon.height, m_ctx.icon.width * 4);
    g_bytes_unref(px);
  }
  setup_web_context();
}

Shell::~Shell() {
  install_tray(m_app, nullptr);
  m_tray.reset();
  m_events.attach(nullptr);
  auto drop = [](std::unique_ptr<Window>& w) {
    if (w && w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
    w.reset();
  };
  drop(m_main);
  for (auto& w : m_other_windows) drop(w);
  if (m_web_context) g_object_unref(m_web_context);
  if (m_reply_context) g_object_unref(m_reply_context);
  if (m_icon) g_object_unref(m_icon);
  if (m_loop) g_main_loop_unref(m_loop);
}

void Shell::setup_web_context() {
  std::string data =
      m_options.webview_data_dir.empty() ? default_webview_data_dir() : m_options.webview_data_dir;
  std::string cache = m_options.webview_cache_dir.empty() ? default_webview_cache_dir()
                                                          : m_options.webview_cache_dir;
  // Not incognito: the interface's settings live in local storage and must
  // survive restarts. The folders hold them, so they are owner-only.
  make_private_dir(data);
  make_private_dir(cache);
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  m_web_context = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  // The page's JavaScript keeps WebKit's JIT (on by default). Turning it off
  // saves memory but did not keep a long streamed answer within its
  // responsiveness goal (bench/chat_stream_results.md), so nothing turns it off.

  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(m_web_context, scheme.c_str(), &Shell::on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(m_web_context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
}

Status Shell::create_windows() {
  for (const WindowConfig& cfg : m_ctx.windows) {
    auto w = std::make_unique<Window>();
    w->label = cfg.label;
    w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (!w->window) return fail("cannot create the window " + cfg.label);
    gtk_window_set_title(w->window, cfg.title.c_str());
    gtk_window_set_default_size(w->window, cfg.width, cfg.height);
    gtk_window_set_role(w->window, cfg.label.c_str());
    if (m_icon) gtk_window_set_icon(w->window, m_icon);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);

    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The window's contents never get smaller than the minimum, whatever a
    // window manager (or none) does with the hints.
    gtk_widget_set_size_request(w->box, cfg.min_width, cfg.min_height);
    gtk_container_add(GTK_CONTAINER(w->window), w->box);
    // Without a window manager nothing applies the hints to a resize made from
    // outside; the window then grows back to its minimum itself.
    g_object_set_data(G_OBJECT(w->window), "ombr-min-width", GINT_TO_POINTER(cfg.min_width));
    g_object_set_data(G_OBJECT(w->window), "ombr-min-height", GINT_TO_POINTER(cfg.min_height));
    g_signal_connect(
        w->window, "configure-event",
        G_CALLBACK(+[](GtkWidget* win, GdkEventConfigure* ev, gpointer) -> gboolean {
          int mw = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(win), "ombr-min-width"));
          int mh = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(win), "ombr-min-height"));
          if (ev->width < mw || ev->height < mh)
            gdk_window_resize(ev->window, std::max(ev->width, mw), std::max(ev->height, mh));
          return FALSE;
        }),
        nullptr);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Only the window "main" receives the bridge.
    if (cfg.label == "main") install_bridge(ucm);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context,
                                           "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
    gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
    gtk_widget_show_all(GTK_WIDGET(w->window));
    webkit_web_view_load_uri(w->view, page_url(cfg).c_str());
    gtk_widget_grab_focus(GTK_WIDGET(w->view));

    if (cfg.label == "main" && !m_main) {
      m_events.attach(w->view);
      m_main = std::move(w);
    } else {
      m_other_windows.push_back(std::move(w));
    }
  }
  return {};
}

Status Shell::setup() {
  TRY_STATUS(build_app_menu());
  start_scheduler();
  TRY_STATUS(build_tray());
  install_close_to_tray();
  update_tray_tooltip(m_app);
  return {};
}

void Shell::start_scheduler() {
  start_job_scheduler(m_app);
}

Status Shell::build_tray() {
  auto tray = std::make_unique<StatusNotifierTray>(*this);
  TRY_STATUS(tray->start());
  m_tray = std::move(tray);
  install_tray(m_app, m_tray.get());
  return {};
}

void Shell::install_close_to_tray() {
  if (!m_main) return;
  g_signal_connect(m_main->window, "delete-event", G_CALLBACK(&Shell::on_main_delete), this);
}

gboolean Shell::on_main_delete(GtkWidget* w, GdkEvent*, gpointer p) {
  // Closing only hides: the page keeps its state and the app lives in the tray.
  // Where no tray shows the icon (no StatusNotifier host, no XEmbed tray) a
  // hidden window could not be found again: it is minimised instead. Asked at
  // every close, since a tray may come or go while the app runs.
  auto* self = static_cast<Shell*>(p);
  auto close = [w = GTK_WINDOW(g_object_ref(w))](bool tray_shown) {
    if (tray_shown)
      gtk_widget_hide(GTK_WIDGET(w));
    else
      gtk_window_iconify(w);
    g_object_unref(w);
  };
  if (self->m_tray)
    self->m_tray->find_host(close);
  else
    close(false);
  return TRUE;
}

int Shell::run() {
  g_main_loop_run(m_loop);
  return m_exit_status;
}

void Shell::quit(int status) {
  m_exit_status = status;
  g_main_loop_quit(m_loop);
}

void Shell::show_main_window() {
  if (!m_main) return;
  gtk_widget_show(GTK_WIDGET(m_main->window));
  gtk_window_present(m_main->window);
}

void Shell::hide_main_window() {
  if (m_main) gtk_widget_hide(GTK_WIDGET(m_main->window));
}

void Shell::toggle_main_window() {
  if (!m_main) return;
  // A minimised window is still visible: it is hidden, as the user asked.
  if (gtk_widget_get_visible(GTK_WIDGET(m_main->window)))
    hide_main_window();
  else
    show_main_window();
}

void Shell::handle_tray_menu(std::string_view id) {
  if (id == "open")
    show_main_window();
  else if (id == "quit")
    quit(0);
}

// ---- navigation ------------------------------------------------------------------------

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: the default handling
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";

  bool own = is_app_url(uri) || uri == "about:blank" || uri == "about:srcdoc";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (own || self->m_options.allow_foreign_pages)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The app never leaves its own origin: a link the user follows opens in the
  // system's browser (when the opener's scope allows it); anything else is dropped.
  bool user_link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_is_user_gesture(action);
  if (user_link && url_in_opener_scope(uri)) (void)self->m_opener->open(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- the app's own scheme --------------------------------------------------------------

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "";
  const assets::Entry* entry =
      is_app_url(uri) && self->m_ctx.assets ? assets::find(*self->m_ctx.assets, path) : nullptr;

  int status = 404;
  std::string body = "not found", type = "text/plain";
  if (entry) {
    if (auto data = assets::decode(*entry)) {
      status = 200;
      body = std::move(*data);
      type = assets::content_type(path);
    } else {
      status = 500;
      body = data.error();
    }
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, body.size());
  webkit_uri_scheme_response_set_status(resp, status, nullptr);
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kContentSecurityPolicy).c_str());
  // Given with the other headers too: a header list set on the response replaces
  // what set_content_type recorded.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace ombr::shell
