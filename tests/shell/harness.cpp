/*
 * Runs a shell inside the test's own process and makes its asynchronous work look synchronous. A
 * call to the page or to a child process is started, then pump_until turns the default GLib
 * context until the callback has filled a shared Outcome. Harness builds the core with its test
 * commands first and the shell on top of it, and takes them down in reverse. have_display does the
 * one-time GTK setup that the display tests rely on.
 */
#include "harness.h"

#include <cstdlib>
#include <memory>

#include "json/value.h"
#include "platform/appconfig/asset_table.h"

namespace ombr::shell::test {

bool have_display() {
  // Worked out on the first call and kept, so later changes to the environment do not alter the
  // answer.
  static const bool ok = [] {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
    // Compositing needs GL that Xvfb lacks; the plain path is what CI can draw.
    // A benchmark may ask for the window as the app ships instead.
    if (std::getenv("OMBR_SHIPPED_MODE")) {
      // Cleared first, so that a value inherited from the environment does not carry over into
      // this mode.
      unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
      apply_webkit_defaults();
    } else {
      setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    }
    // Set before gtk_init_check, as the accessibility bridge looks at it while GTK starts.
    setenv("NO_AT_BRIDGE", "1", 1);
    return bool(gtk_init_check(nullptr, nullptr));
  }();
  return ok;
}

// done() is asked before the clock, so a condition that already holds succeeds without any
// pumping. It is called many times and may itself pump, as js does; the limit is only looked at
// between calls, so a slow done() can overrun it.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The iteration does not block, so the limit is noticed even when no event comes; the 2 ms
    // sleep keeps an idle wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void pump_for(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  // The limit lies a second past the end so that the condition ends the wait: for 50 ms it holds
  // just after 50, well before 1050.
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, d + std::chrono::seconds(1));
}

namespace {

// The outcome of an asynchronous GLib call, shared between the waiting test and
// the call's callback: a callback that comes after the wait gave up (a stuck
// peer on a loaded machine) writes here, never into the waiter's gone frame.
struct Outcome {
  bool done = false;
  std::string out;
};
using SharedOutcome = std::shared_ptr<Outcome>;

// What the callback gets as its data: one reference of its own.
gpointer callback_ref(const SharedOutcome& o) {
  // Each holder made here must be taken back exactly once by take_callback_ref, which frees it.
  return new SharedOutcome(o);
}
SharedOutcome take_callback_ref(gpointer p) {
  std::unique_ptr<SharedOutcome> held(static_cast<SharedOutcome*>(p));
  return *held;
}

}  // namespace

// Results are JSON text, so a returned string keeps its quotes: 'clicked' comes back as "clicked"
// with them, and true as the bare word. Failures come back as text too, so callers comparing with
// an expected result see a mismatch.
std::string js(WebKitWebView* view, const std::string& body) {
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        SharedOutcome st = take_callback_ref(p);
        GError* err = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          st->out = std::string("error: ") + (err ? err->message : "?");
          g_clear_error(&err);
        } else {
          // undefined has no JSON form, so it is spelled out by hand.
          char* j = jsc_value_is_undefined(v) ? g_strdup("undefined") : jsc_value_to_json(v, 0);
          st->out = j ? j : "null";
          g_free(j);
          g_object_unref(v);
        }
        st->done = true;
      },
      callback_ref(outcome));
  if (!pump_until([&] { return outcome->done; })) return "error: timed out";
  return outcome->out;
}

std::string call_from_page(WebKitWebView* view, const std::string& name,
                           const std::string& args_json) {
  // The listener is added before the call is posted, so the reply cannot be missed. The window
  // also receives its own "call" message, hence the test for "reply" and for the id. The name is
  // escaped but args_json goes in as it is, so it must be valid JSON. Without a reply the promise
  // stays open and js gives its timeout text.
  std::string body = R"JS(
    const id = 1000000 + Math.floor(Math.random() * 1000000);
    return await new Promise((resolve) => {
      const h = (e) => {
        const d = e.data;
        if (e.source !== window || !d || d.ombrBridge !== "reply" || d.id !== id) return;
        window.removeEventListener("message", h);
        resolve(d.ok ? { ok: true, value: d.value } : { ok: false, error: d.error });
      };
      window.addEventListener("message", h);
      window.postMessage({ ombrBridge: "call", id, name: )JS" +
                     json::write_compact(json::Value(name)) + ", args: " + args_json +
                     R"JS( }, "*");
    });)JS";
  return js(view, body);
}

std::string run_program(const std::vector<std::string>& argv, int* status,
                        std::chrono::milliseconds limit) {
  // The pointers refer into argv's own strings, and GLib needs the closing null to find the end.
  std::vector<const char*> a;
  for (auto& s : argv) a.push_back(s.c_str());
  a.push_back(nullptr);
  GError* err = nullptr;
  GSubprocess* p = g_subprocess_newv(
      a.data(),
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &err);
  if (!p) {
    std::string m = err ? err->message : "?";
    g_clear_error(&err);
    return "spawn failed: " + m;
  }
  auto outcome = std::make_shared<Outcome>();
  g_subprocess_communicate_utf8_async(
      p, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer s) {
        SharedOutcome st = take_callback_ref(s);
        char* out = nullptr;
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(src), res, &out, nullptr, nullptr);
        st->out = out ? out : "";
        g_free(out);
        st->done = true;
      },
      callback_ref(outcome));
  pump_until([&] { return outcome->done; }, limit);
  // The exit status may only be read once the process has been waited for.
  g_subprocess_wait(p, nullptr, nullptr);
  if (status) *status = g_subprocess_get_exit_status(p);
  g_object_unref(p);
  return outcome->out;
}

Harness::Harness(HarnessOptions o) {
  if (o.home.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ombr-shell-XXXXXX").string();
    // mkdtemp fills in the X's in place, which is why the template is a writable string.
    home = mkdtemp(tmpl.data());
  } else {
    home = o.home;
    own_home = false;
  }
  CoreOptions co;
  // The core gets pointers to members declared before it in the class, so they are destroyed after
  // it.
  co.events = &events;
  co.main_loop = &loop;
  co.opener = &opener;
  co.data_dir = (home / "data" / "ombrevia").string();
  core = std::make_unique<Core>(std::move(co));

  auto& d = core->dispatcher();
  auto echo = [](const json::Value& args, App&) -> Result<std::string> {
    return json::write_compact(args);
  };
  d.add("test_echo", CommandKind::Sync, echo);
  // The same handler under both kinds, so the two ways of dispatch can be compared on equal
  // results.
  d.add("test_echo_async", CommandKind::Async, echo);
  d.add("test_fail", CommandKind::Sync,
        [](const json::Value&, App&) -> Result<std::string> { return fail("it broke"); });

  auto ctx = generate_app_context(assets::embedded_asset_table());
  EXPECT_TRUE(ctx);
  // Replaces the configured windows rather than adding to them, and must happen before the context
  // is moved into the shell.
  if (!o.windows.empty()) ctx->windows = o.windows;
  ShellOptions so;
  so.webview_data_dir = (home / "webview").string();
  so.webview_cache_dir = (home / "cache").string();
  so.opener = &opener;
  so.allow_foreign_pages = o.allow_foreign_pages;
  shell = std::make_unique<Shell>(std::move(*ctx), core->app(), core->dispatcher(), events, so);
  EXPECT_TRUE(shell->create_windows());
  EXPECT_TRUE(shell->setup());
}

Harness::~Harness() {
  // The shell goes first, as it was built on the core's app and dispatcher. The short pump then
  // lets leftover callbacks run before the folder is removed.
  shell.reset();
  core.reset();
  pump_for(std::chrono::milliseconds(50));
  std::error_code ec;
  if (own_home) std::filesystem::remove_all(home, ec);
}

bool Harness::wait_for_page() {
  WebKitWebView* v = shell->web_view();
  if (!v) return false;
  return pump_until([&] {
    // An error text from js also counts as not ready, so the question is simply asked again.
    if (webkit_web_view_is_loading(v)) return false;
    return js(v, "return !!document.querySelector('.toolbar')") == "true";
  });
}

bool Harness::load_settings(const json::Value& settings, const std::string& ready) {
  WebKitWebView* v = shell->web_view();
  if (!wait_for_page()) return false;
  // Encoded twice: the inner pass gives the settings as text, the outer makes that text a script
  // string, as localStorage holds strings. {"a":1} becomes "{\"a\":1}".
  std::string stored = json::write_compact(json::Value(json::write_compact(settings)));
  if (!pump_until(
          [&] { return js(v, "return localStorage.getItem('ombr_settings') !== null") == "true"; }))
    return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    js(v, "localStorage.setItem('ombr_settings', " + stored + "); location.reload();");
    // `ready` may still run in the old page before the reload takes hold, so it should be true
    // only under the new settings.
    if (pump_until([&] { return js(v, ready) == "true"; }, std::chrono::seconds(30))) return true;
  }
  return false;
}

}  // namespace ombr::shell::test
