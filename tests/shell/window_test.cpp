// The shell in a real window: the page, the bridge both ways, the page's
// access rules, close-to-tray, the tray over D-Bus and the window's size.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/tray_tooltip.h"
#include "harness.h"
#include "json/value.h"

namespace ombr::shell::test {
namespace {

bool visible(Shell& s) {
  return gtk_widget_get_visible(GTK_WIDGET(s.main_window()));
}

// JSON texts compared as values (key order and escapes aside).
testing::AssertionResult same_json(const std::string& got, const std::string& want) {
  auto a = json::parse(got), b = json::parse(want);
  if (a && b && *a == *b) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got " << got << "\nwant " << want;
}

TEST(ShellWindow, ShowsThePageAtItsSizeAndKeepsTheMinimum) {
  NEED_DISPLAY();
  Harness h;
  ASSERT_TRUE(h.wait_for_page());
  WebKitWebView* v = h.shell->web_view();
  EXPECT_EQ(std::string(webkit_web_view_get_uri(v)), "ombr://app/index.html");
  EXPECT_EQ(js(v, "return document.title"), "\"Ombrevia\"");
  EXPECT_EQ(std::string(gtk_window_get_title(h.shell->main_window())), "Ombrevia");
  // The page's own files came with their content types: the stylesheet applied.
  EXPECT_EQ(js(v, "return getComputedStyle(document.querySelector('.toolbar')).display"),
            "\"flex\"");
  // The logo loaded from the table.
  EXPECT_EQ(js(v,
               "const i = document.querySelector('.welcome-logo'); await i.decode(); return "
               "i.naturalWidth"),
            "320");
  // What the page loads only when first used comes from the table as well: the
  // admin panel's script and its stylesheet, under the page's content policy.
  EXPECT_EQ(js(v, R"JS(document.querySelector('button[title="Admin"]').click();
    let d = null;
    for (let i = 0; i < 400 && !(d = document.querySelector('.admin-dialog')); i++)
      await new Promise((r) => setTimeout(r, 25));
    return d && getComputedStyle(d).width;)JS"),
            "\"680px\"");

  GtkWindow* w = h.shell->main_window();
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  EXPECT_EQ(width, 1100);
  EXPECT_EQ(height, 750);
  gtk_window_resize(w, 300, 200);
  pump_for(std::chrono::milliseconds(300));
  gtk_window_get_size(w, &width, &height);
  EXPECT_GE(width, 700);
  EXPECT_GE(height, 500);
  // A resize from outside (as a window manager or a user tool would make).
  std::string xid = x_window_id(w);
  if (g_find_program_in_path("xdotool")) {
    run_program({"xdotool", "windowsize", xid, "320", "240"});
    pump_for(std::chrono::milliseconds(500));
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w), &a);
    EXPECT_GE(a.width, 700);
    EXPECT_GE(a.height, 500);
  }
}

TEST(ShellBridge, InvokeRoundTrips) {
  NEED_DISPLAY();
  Harness h;
  ASSERT_TRUE(h.wait_for_page());
  WebKitWebView* v = h.shell->web_view();
  struct Case {
    const char* name;
    const char* args;
    const char* reply;
  } cases[] = {
      {"test_echo", R"({"text":"h\u00e9llo \"q\" </script>","n":[1,2.5,null]})",
       R"({"ok":true,"value":"{\"n\":[1,2.5,null],\"text\":\"héllo \\\"q\\\" </script>\"}"})"},
      {"test_echo_async", R"({"a":1})", R"({"ok":true,"value":"{\"a\":1}"})"},
      {"test_fail", "{}", R"({"ok":false,"error":"it broke"})"},
      {"no_such_command", "{}", R"({"ok":false,"error":"Command no_such_command not found"})"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(same_json(call_from_page(v, c.name, c.args), c.reply)) << c.name;

  // Many calls at once, sync and async mixed, each gets its own answer.
  std::string many = js(v, R"JS(
    const call = (name, args) => new Promise((resolve) => {
      const id = Math.random();
      const h = (e) => { const d = e.data; if (d && d.ombrBridge === "reply" && d.id === id) {
        window.removeEventListener("message", h); resolve(JSON.parse(d.value).i); } };
      window.addEventListener("message", h);
      window.postMessage({ ombrBridge: "call", id, name, args }, "*");
    });
    const got = await Promise.all([...Array(40).keys()].map(i => call(i % 2 ? "test_echo" : "test_echo_async", { i })));
    return got.every((g, i) => g === i);)JS");
  EXPECT_EQ(many, "true");
}

TEST(ShellBridge, EventsReachThePageFromAnyThread) {
  NEED_DISPLAY();
  Harness h;
  ASSERT_TRUE(h.wait_for_page());
  WebKitWebView* v = h.shell->web_view();
  js(v, R"JS(window.__got = [];
    window.addEventListener("message", (e) => {
      const d = e.data;
      if (e.source !== window || !d || d.ombrBridge !== "events") return;
      const l = JSON.parse(d.batch);
      for (let i = 0; i + 1 < l.length; i += 2) window.__got.push([l[i], JSON.parse(l[i + 1])]);
    });)JS");
  // A payload that would break out of any script built from it as text.
  std::string tricky = R"({"t":"'); window.__pwned = 1; ('\" </script> \u2028"})";
  std::thread worker([&] { h.core->app().events.emit("agent-token", tricky); });
  worker.join();
  h.core->app().events.emit("agent-done", R"({"error":null})");
  ASSERT_TRUE(pump_until([&] { return js(v, "return window.__got.length") == "2"; }));
  EXPECT_TRUE(same_json(
      js(v, "return window.__got"),
      R"([["agent-token",{"t":"'); window.__pwned = 1; ('\" </script> \u2028"}],["agent-done",{"error":null}]])"));
  EXPECT_EQ(js(v, "return typeof window.__pwned"), "\"undefined\"");
}

// A burst of events (a long answer streams as thousands) reaches the page
// whole and in order, an event with a payload that is not UTF-8 among them,
// and a command's answer after the events it sent before answering.
TEST(ShellBridge, ABurstOfEventsArrivesWholeAndInOrder) {
  NEED_DISPLAY();
  Harness h;
  ASSERT_TRUE(h.wait_for_page());
  WebKitWebView* v = h.shell->web_view();
  constexpr int kBurst = 5000;
  h.core->dispatcher().add(
      "test_burst", CommandKind::Async, [](const json::Value&, App& app) -> Result<std::string> {
        for (int i = 0; i < kBurst; ++i)
          app.events.emit("agent-token", i == 7 ? "{\"i\":7,\"t\":\"a\xff\"}"
                                                : "{\"i\":" + std::to_string(i) + "}");
        return std::string("{}");
      });
  js(v, R"JS(window.__got = []; window.__atReply = -1;
    window.addEventListener("message", (e) => {
      const d = e.data;
      if (e.source !== window || !d) return;
      if (d.ombrBridge === "events")
        for (const [k, x] of JSON.parse(d.batch).entries()) if (k % 2) window.__got.push(JSON.parse(x));
      if (d.ombrBridge === "reply" && d.id === "burst") window.__atReply = window.__got.length;
    });
    window.postMessage({ ombrBridge: "call", id: "burst", name: "test_burst", args: {} }, "*");)JS");
  // Meanwhile another thread sends events of its own.
  std::thread other([&] {
    for (int i = kBurst; i < 2 * kBurst; ++i)
      h.core->app().events.emit("agent-token", "{\"i\":" + std::to_string(i) + "}");
  });
  ASSERT_TRUE(pump_until(
      [&] { return js(v, "return window.__got.length") == std::to_string(2 * kBurst); }));
  other.join();
  pump_for(std::chrono::milliseconds(100));
  // Each sender's events, every one of them, in the order it sent them.
  std::string n = "const n = " + std::to_string(kBurst) + ";";
  EXPECT_EQ(js(v, n + R"JS(
    const ids = window.__got.map((p) => p.i);
    const inOrder = (lo) => {
      const l = ids.filter((i) => i >= lo && i < lo + n);
      return l.length === n && l.every((x, k) => x === lo + k);
    };
    return ids.length === 2 * n && inOrder(0) && inOrder(n);)JS"),
            "true");
  EXPECT_TRUE(same_json(js(v, "return window.__got.find((p) => p.i === 7).t"), R"("a\ufffd")"));
  EXPECT_TRUE(pump_until([&] { return js(v, "return window.__atReply") != "-1"; }));
  EXPECT_EQ(
      js(v, n + "return window.__got.slice(0, window.__atReply).filter((p) => p.i < n).length"),
      std::to_string(kBurst));
}

// A page's call still running when the window goes: the core, going next,
// waits for the command, and its reply (and an event it sends) reach a loop
// whose window is gone and are dropped without harm.
TEST(ShellBridge, ALateReplyAfterTheWindowIsGoneIsDropped) {
  NEED_DISPLAY();
  Harness h;
  ASSERT_TRUE(h.wait_for_page());
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  h.core->dispatcher().add("test_slow", CommandKind::Async,
                           [&](const json::Value&, App& app) -> Result<std::string> {
                             started = true;
                             std::this_thread::sleep_for(std::chrono::milliseconds(300));
                             app.events.emit("agent-done", R"({"error":null})");
                             finished = true;
                             return std::string("\"late\"");
                           });
  js(h.shell->web_view(),
     R"JS(window.postMessage({ ombrBridge: "call", id: 7, name: "test_slow", args: {} }, "*");)JS");
  ASSERT_TRUE(pump_until([&] { return started.load(); }));
  h.shell.reset();
  h.core.reset();
  EXPECT_TRUE(finished);
  pump_for(std::chrono::milliseconds(300));  // the late reply and event run now
}

TEST(ShellBridge, PageFacilitiesFollowTheAccessRules) {
  NEED_DISPLAY();
  Harness h;
  ASSERT_TRUE(h.wait_for_page());
  WebKitWebView* v = h.shell->web_view();
  struct Case {
    const char* name;
    const char* args;
    const char* reply;
  } cases[] = {
      {"shell:dialog.message", R"({"message":"hi"})",
       R"({"ok":false,"error":"shell:dialog.message not allowed by the access rules"})"},
      {"shell:http.fetch", R"({"url":"http://127.0.0.1:1/"})",
       R"({"ok":false,"error":"shell:http.fetch not allowed by the access rules"})"},
      {"shell:window.set_title", R"({"title":"x"})",
       R"({"ok":false,"error":"shell:window.set_title not allowed by the access rules"})"},
      {"shell:bogus", "{}", R"({"ok":false,"error":"shell:bogus is not a facility of the shell"})"},
      {"shell:app.version", "{}", R"({"ok":true,"value":"\"0.1.7\""})"},
      {"shell:window.is_visible", "{}", R"({"ok":true,"value":"true"})"},
      {"shell:opener.open_url", R"({"url":"file:///etc/passwd"})",
       R"({"ok":false,"error":"url not allowed by the opener's scope: file:///etc/passwd"})"},
      {"shell:opener.open_url", R"({"url":"https://example.org/x"})",
       R"({"ok":true,"value":"null"})"},
      {"shell:opener.open_url", R"({"url":"mailto:a@example.org"})",
       R"({"ok":true,"value":"null"})"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(same_json(call_from_page(v, c.name, c.args), c.reply)) << c.name;
  EXPECT_EQ(h.opener.opened,
            (std::vector<std::string>{"https://example.org/x", "mailto:a@example.org"}));
  EXPECT_EQ(std::string(gtk_window_get_title(h.shell->main_window())), "Ombrevia");
}

TEST(ShellBridge, ThePageNeverLeavesItsOrigin) {
  NEED_DISPLAY();
  Harness h;
  ASSERT_TRUE(h.wait_for_page());
  WebKitWebView* v = h.shell->web_view();
  // A link the user follows opens in the system's browser; the page stays.
  js(v, R"JS(const a = document.createElement("a"); a.href = "https://example.org/page";
    document.body.appendChild(a); a.click();)JS");
  js(v, R"JS(location.href = "http://127.0.0.1:9/elsewhere";)JS");
  ASSERT_TRUE(pump_until([&] { return !h.opener.opened.empty(); }, std::chrono::seconds(10)));
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(h.opener.opened, std::vector<std::string>{"https://example.org/page"});
  EXPECT_EQ(std::string(webkit_web_view_get_uri(v)), "ombr://app/index.html");
  EXPECT_EQ(js(v, "return !!document.querySelector('.toolbar')"), "true");
  // Served files carry the content policy: an inline script does not run.
  EXPECT_EQ(
      js(v, R"JS(const s = document.createElement("script"); s.textContent = "window.__inline = 1";
    document.head.appendChild(s); return typeof window.__inline;)JS"),
      "\"undefined\"");
}

TEST(ShellBridge, AnotherOriginCannotReachTheBridge) {
  NEED_DISPLAY();
  Harness h({.allow_foreign_pages = true});
  ASSERT_TRUE(h.wait_for_page());
  WebKitWebView* v = h.shell->web_view();
  webkit_web_view_load_html(v, "<p>elsewhere</p>", "http://127.0.0.1:9/");
  ASSERT_TRUE(pump_until([&] {
    return !webkit_web_view_is_loading(v) &&
           std::string(webkit_web_view_get_uri(v)) == "http://127.0.0.1:9/";
  }));
  EXPECT_EQ(js(v,
               "return typeof (window.webkit && window.webkit.messageHandlers && "
               "window.webkit.messageHandlers.ombr)"),
            "\"undefined\"");
  std::string r = js(v, R"JS(
    return await new Promise((resolve) => {
      window.addEventListener("message", (e) => { if (e.data && e.data.ombrBridge === "reply") resolve("answered"); });
      window.postMessage({ ombrBridge: "call", id: 1, name: "test_echo", args: {} }, "*");
      setTimeout(() => resolve("no answer"), 1500);
    });)JS");
  EXPECT_EQ(r, "\"no answer\"");
  // Nor do the core's events reach it.
  js(v,
     R"JS(window.__events = 0; window.addEventListener("message", (e) => { if (e.data && String(e.data.ombrBridge).startsWith("event")) window.__events++; });)JS");
  h.core->app().events.emit("agent-token", "{}");
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(js(v, "return window.__events"), "0");
}

TEST(ShellTray, DrivenOverDbus) {
  NEED_DISPLAY();
  Harness h;
  ASSERT_TRUE(h.wait_for_page());
  StatusNotifierTray* tray = h.shell->tray();
  ASSERT_NE(tray, nullptr);
  ASSERT_FALSE(tray->bus_name().empty());
  std::string name = tray->bus_name();
  pump_until([&] {
    return run_program({"busctl", "--user", "status", name}).find("PID=") != std::string::npos;
  });
  auto item = [&](std::vector<std::string> rest) {
    std::vector<std::string> argv{"busctl", "--user"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return run_program(argv);
  };
  auto activate = [&] {
    item({"call", "--", name, StatusNotifierTray::kItemPath, "org.kde.StatusNotifierItem",
          "Activate", "ii", "0", "0"});
  };
  auto tooltip = [&] {
    return item({"--json=short", "get-property", name, StatusNotifierTray::kItemPath,
                 "org.kde.StatusNotifierItem", "ToolTip"});
  };

  // A left click (Activate) toggles; a right click (the host's menu) does not.
  ASSERT_TRUE(visible(*h.shell));
  activate();
  EXPECT_FALSE(visible(*h.shell));
  item({"call", "--", name, StatusNotifierTray::kItemPath, "org.kde.StatusNotifierItem",
        "ContextMenu", "ii", "0", "0"});
  EXPECT_FALSE(visible(*h.shell));
  activate();
  EXPECT_TRUE(visible(*h.shell));
  // A minimised window counts as visible and is hidden.
  gtk_window_iconify(h.shell->main_window());
  pump_for(std::chrono::milliseconds(100));
  activate();
  EXPECT_FALSE(visible(*h.shell));
  // The menu's "open" entry over dbusmenu.
  item({"call", "--", name, StatusNotifierTray::kMenuPath, "com.canonical.dbusmenu", "Event",
        "isvu", std::to_string(StatusNotifierTray::kOpenId), "clicked", "s", "", "0"});
  EXPECT_TRUE(pump_until([&] { return visible(*h.shell); }, std::chrono::seconds(10)));
  std::string layout = item({"call", "--", name, StatusNotifierTray::kMenuPath,
                             "com.canonical.dbusmenu", "GetLayout", "iias", "0", "-1", "0"});
  EXPECT_NE(layout.find("Open Ombrevia"), std::string::npos) << layout;
  EXPECT_NE(layout.find("Quit Ombrevia"), std::string::npos) << layout;
  EXPECT_LT(layout.find("Open Ombrevia"), layout.find("Quit Ombrevia"));

  // The tooltip follows the enabled jobs, set from a worker thread.
  EXPECT_NE(tooltip().find("\"Ombrevia\""), std::string::npos);
  auto set_jobs = [&](std::vector<bool> enabled) {
    std::vector<ScheduledJob> jobs;
    for (size_t i = 0; i < enabled.size(); ++i) {
      ScheduledJob j;
      j.id = "job" + std::to_string(i);
      j.enabled = enabled[i];
      jobs.push_back(j);
    }
    h.core->state().jobs.set(jobs);
    std::thread([&] { update_tray_tooltip(h.core->app()); }).join();
    pump_for(std::chrono::milliseconds(50));
  };
  struct Case {
    std::vector<bool> jobs;
    std::string text;
  } cases[] = {
      {{}, "\"Ombrevia\""},
      {{false, false}, "\"Ombrevia\""},
      {{false, true, false}, "\"Ombrevia \u2014 1 scheduled job\""},
      {{true, true}, "\"Ombrevia \u2014 2 scheduled jobs\""},
  };
  for (const auto& c : cases) {
    set_jobs(c.jobs);
    EXPECT_NE(tooltip().find(c.text), std::string::npos) << tooltip() << " for " << c.jobs.size();
    EXPECT_EQ("\"" + tray->tooltip() + "\"", c.text);
  }
}

TEST(ShellWindow, WithoutAMainWindowTheTrayStillWorks) {
  NEED_DISPLAY();
  WindowConfig other;
  other.label = "other";
  Harness h({.windows = {other}});
  EXPECT_EQ(h.shell->main_window(), nullptr);
  ASSERT_NE(h.shell->tray(), nullptr);
  h.shell->toggle_main_window();  // nothing to toggle, nothing breaks
  h.shell->handle_tray_menu("open");
  EXPECT_EQ(h.shell->tray()->tooltip(), "Ombrevia");
}

}  // namespace
}  // namespace ombr::shell::test
