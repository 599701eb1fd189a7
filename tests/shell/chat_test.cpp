// The chat page in the real window: it renders, and a message typed into it
// goes through the real bridge and the core to a scripted model server and
// comes back as a rendered answer.
#include <gtest/gtest.h>

#include "harness.h"
#include "json/value.h"
#include "support/model_server.h"

namespace ombr::shell::test {
namespace {

TEST(ShellChat, AMessageRoundTripsThroughTheBridge) {
  NEED_DISPLAY();
  ombr::test::ScriptedModelServer model;
  model.set_models({"test-model"});
  model.push_stream({ombr::test::content_line("Hello from "),
                     ombr::test::content_line("the **model**."), ombr::test::done_line()});

  Harness h;
  WebKitWebView* v = h.shell->web_view();
  // The settings as the interface stores them, pointing at the scripted server.
  json::Value settings = json::Value::object();
  settings["host"] = json::Value(model.host());
  ASSERT_TRUE(h.load_settings(
      settings,
      "const s = document.querySelector('.model-select'); return s?.value === 'test-model'"));
  EXPECT_EQ(js(v, "return document.querySelector('.welcome h1').textContent"), "\"Ombrevia\"");
  EXPECT_EQ(js(v, "return document.querySelectorAll('.suggestion').length"), "3");
  // The message box has the focus from the start.
  EXPECT_EQ(js(v, "return document.activeElement?.className"), "\"message-input\"");

  // The text goes in as typed input; Enter is a real key press on the window.
  EXPECT_EQ(js(v, R"JS(const t = document.querySelector('.message-input');
    t.focus(); t.value = 'Say hello'; t.dispatchEvent(new Event('input', { bubbles: true }));
    return document.activeElement === t;)JS"),
            "true");
  auto sent = [&] { return !model.chat_bodies().empty(); };
  bool real_keys = g_find_program_in_path("xdotool") != nullptr;
  std::string xid = x_window_id(h.shell->main_window());
  auto press_enter = [&] {
    if (real_keys) {
      run_program({"xdotool", "windowfocus", "--sync", xid});
      js(v, "document.querySelector('.message-input').focus()");
      run_program({"xdotool", "key", "--window", xid, "Return"});
    } else {
      js(v, R"JS(document.querySelector('.message-input').dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));)JS");
    }
  };
  press_enter();
  // A key press sent while the window was not yet focused can be lost on a
  // busy machine: press again when nothing went out.
  if (!pump_until(sent, std::chrono::seconds(10))) press_enter();
  ASSERT_TRUE(pump_until(sent, std::chrono::seconds(30)));
  EXPECT_NE(model.chat_bodies()[0].find(R"("content":"Say hello")"), std::string::npos);

  // The answer is done and its Markdown rendered (the renderer loads on first use).
  ASSERT_TRUE(pump_until(
      [&] {
        return js(v,
                  "return !!document.querySelector('.answer-actions') && "
                  "!document.querySelector('.markdown-plain')") == "true";
      },
      std::chrono::seconds(15)));
  EXPECT_EQ(js(v, "return document.querySelector('.row.user .bubble').textContent"),
            "\"Say hello\"");
  EXPECT_EQ(js(v, "return document.querySelector('.row.assistant .markdown').innerHTML"),
            "\"<div class=\\\"md-chunk\\\"><p>Hello from the <strong>model</strong>.</p></div>\"");
  EXPECT_EQ(js(v, "return document.querySelector('.message-input').disabled"), "false");
  // and again once the turn is over
  EXPECT_TRUE(pump_until(
      [&] { return js(v, "return document.activeElement?.className") == "\"message-input\""; }));
}

}  // namespace
}  // namespace ombr::shell::test
