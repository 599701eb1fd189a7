// The bridge between the page and the core.
//
// The message handler lives in a script world of its own ("ombr-bridge"); the
// only script in that world is the one below, injected into the top frame of
// pages of the app's own origin. Page scripts never see a native object: they
// post messages to their own window and this script answers them. A page of
// another origin, or any frame, has no way to the handler.
#include <cstring>

#include "json/value.h"
#include "json/writer.h"
#include "platform/appconfig/access.h"
#include "platform/shell.h"

namespace ombr::shell {

namespace {

constexpr const char* kWorld = "ombr-bridge";
constexpr const char* kHandler = "ombr";

// Replies travel as one string: "1" + the result's JSON text, or "0" + the
// error text; the page then reads the JSON itself.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.ombr;
  const post = (m) => window.postMessage(m, "*");
  window.addEventListener("message", (e) => {
    if (e.source !== window) return;
    const d = e.data;
    if (!d || typeof d !== "object" || d.ombrBridge !== "call") return;
    const id = d.id;
    let text;
    try {
      text = JSON.stringify({ name: String(d.name), args: d.args === undefined ? {} : d.args });
    } catch (err) {
      post({ ombrBridge: "reply", id, ok: false, error: String(err) });
      return;
    }
    handler.postMessage(text).then(
      (r) => post(r[0] === "1" ? { ombrBridge: "reply", id, ok: true, value: r.slice(1) }
                               : { ombrBridge: "reply", id, ok: false, error: r.slice(1) }),
      (err) => post({ ombrBridge: "reply", id, ok: false, error: String((err && err.message) || err) }));
  });
})();)JS";

// The events waiting for the page reach it as one message: the batch's JSON
// text, a list of names and payload texts in the order emitted, which the
// page reads and hands to its listeners one by one (see PageEvents::deliver).
// A message each cost the web process more than the page's work on them: a
// burst of a few thousand streamed tokens held it for 100-300 ms.
constexpr const char* kEventBody = "window.postMessage({ ombrBridge: 'events', batch: batch }, '*');";

}  // namespace

void Shell::install_bridge(WebKitUserContentManager* ucm) {
  std::string allow = std::string(kOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  g_signal_connect(ucm, "script-message-with-reply-received::ombr",
                   G_CALLBACK(&Shell::on_bridge_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, kWorld);
}

gboolean Shell::on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  // Made on the first message, never before: a JavaScriptCore context created
  // in this process before the web view's first load stalls that load.
  if (!self->m_reply_context) self->m_reply_context = jsc_context_new();
  webkit_script_message_reply_ref(reply);
  // Answers on the main thread, with the one long-lived reply context. The
  // answer holds its own reference to it: an asynchronous command may answer
  // after the shell is gone (a page's call still running when the window closes).
  JSCContext* context = JSC_CONTEXT(g_object_ref(self->m_reply_context));
  auto answer = [context, reply](Result<std::string> r) {
    std::string s = r ? "1" + *r : "0" + r.error();
    GBytes* b = g_bytes_new(s.data(), s.size());
    JSCValue* v = jsc_value_new_string_from_bytes(context, b);
    g_bytes_unref(b);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  // From any thread: asynchronous commands reply on their own threads.
  // An answer posted from another thread reaches the page after the events
  // that thread sent before it, and before those it sends after, as when
  // every event was a posting of its own.
  auto answer_anywhere = [answer, &events = self->m_events](Result<std::string> r) {
    if (on_main_thread()) return answer(std::move(r));
    events.close_batch();
    GtkMainLoop().post([answer, r = std::move(r)]() mutable { answer(std::move(r)); });
  };

  // The handler is reachable only from the app's own top-level page; the check
  // stands again here in case the view has been taken elsewhere meanwhile.
  const char* uri = self->web_view() ? webkit_web_view_get_uri(self->web_view()) : nullptr;
  if (!uri || !is_app_url(uri)) {
    answer(fail("the bridge answers only the app's own pages"));
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    answer(fail("malformed bridge message"));
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  auto parsed = json::parse(text ? text : "");
  g_free(text);
  const std::string* name = parsed ? parsed->find_string("name") : nullptr;
  if (!name) {
    answer(fail("malformed bridge message"));
    return TRUE;
  }
  const json::Value* found = parsed->find("args");
  json::Value args = found ? *found : json::Value::object();

  if (name->starts_with("shell:")) {
    self->run_facility(*name, args, answer);
    return TRUE;
  }
  std::string command = *name;
  if (!self->m_dispatcher.invoke(command, args, answer_anywhere))
    answer(fail(command_not_found_text(command)));
  return TRUE;
}

void PageEvents::attach(WebKitWebView* view) {
  m_view = view;
}

void PageEvents::emit(std::string_view name, std::string payload_json) {
  // Queued here and delivered on the main thread; each batch has one delivery
  // posted, which takes the events that joined the batch by the time it runs.
  std::lock_guard lock(m_mutex);
  bool new_batch = m_batches.empty() || m_batch_closed;
  if (new_batch) {
    m_batches.emplace_back();
    m_batch_closed = false;
  }
  m_batches.back().push_back({std::string(name), std::move(payload_json)});
  if (new_batch) GtkMainLoop().post([this] { deliver(); });
}

void PageEvents::close_batch() {
  std::lock_guard lock(m_mutex);
  m_batch_closed = true;
}

void PageEvents::deliver() {
  std::vector<Event> events;
  {
    std::lock_guard lock(m_mutex);
    if (m_batches.empty()) return;
    events = std::move(m_batches.front());
    m_batches.pop_front();
  }
  if (!m_view) return;
  const char* uri = webkit_web_view_get_uri(m_view);
  if (!uri || !is_app_url(uri)) return;
  // One call for the whole batch: a burst of streamed tokens is thousands of
  // events, and a call each kept both processes' main loops busy with the
  // calls alone. The batch goes as an argument (a JSON array of names and
  // payload texts, as the call takes no arrays), never as script text.
  size_t bytes = 2;
  for (const Event& e : events) bytes += (e.name.size() + e.payload.size()) * 5 / 4 + 6;
  std::string batch;
  batch.reserve(bytes);
  batch += '[';
  for (Event& e : events) {
    std::string& payload = e.payload;
    if (!g_utf8_validate(payload.data(), payload.size(), nullptr)) {
      gchar* fixed = g_utf8_make_valid(payload.data(), payload.size());
      payload = fixed;
      g_free(fixed);
    }
    if (batch.size() > 1) batch += ',';
    json::append_string(batch, e.name);
    batch += ',';
    json::append_string(batch, payload);
  }
  batch += ']';
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "batch",
                        g_variant_new_take_string(g_strndup(batch.data(), batch.size())));
  webkit_web_view_call_async_javascript_function(m_view, kEventBody, -1, g_variant_builder_end(&b),
                                                 kWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace ombr::shell
