// The engine's commands as the page reaches them: through the start-up core's
// dispatcher, arguments decoded from JSON, replies as JSON text.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "engine/fixture.h"
#include "app/core.h"
#include "records/forms.h"
#include "support/temp_dir.h"

namespace ombr {
namespace {

struct CommandEnv {
  test::ScriptedModelServer model;
  test::RecordingSink sink;
  test::SteppingClock clock;
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("ombr-engine-cmd-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
  std::unique_ptr<Core> core;

  CommandEnv() {
    CoreOptions o;
    o.events = &sink;
    o.clock = &clock;
    o.data_dir = dir.string();
    core = std::make_unique<Core>(std::move(o));
    core->state().ollama_host.set(model.host());
  }
  ~CommandEnv() { std::filesystem::remove_all(dir); }

  static int& counter() {
    static int n = 0;
    return n;
  }

  Result<std::string> invoke(std::string_view name, std::string_view args_json) {
    std::promise<Result<std::string>> done;
    auto answer = done.get_future();
    bool known =
        core->dispatcher().invoke(name, json::parse(args_json).value(),
                                  [&](Result<std::string> r) { done.set_value(std::move(r)); });
    EXPECT_TRUE(known) << name;
    return answer.get();
  }
};

TEST(EngineCommands, SendMessage) {
  CommandEnv env;
  env.model.push_stream({test::content_line("Hi there")});
  auto args =
      R"({"args":{"model":"m1","message":"Hello","system_prompt":"sys","tools":[],"image_paths":["/nonexistent.png"]}})";
  EXPECT_EQ(env.invoke("send_message", args), std::string("null"));
  EXPECT_EQ(env.core->state().conversation.copy().size(), 2u);

  // A failed turn rejects with the loop's text and keeps the user message.
  std::string down = "http://127.0.0.1:" + std::to_string(test::unused_port());
  env.core->state().ollama_host.set(down);
  EXPECT_EQ(env.invoke("send_message", args),
            fail("error sending request for url (" + down + "/api/chat)"));
  auto conv = env.core->state().conversation.copy();
  ASSERT_EQ(conv.size(), 3u);
  EXPECT_EQ(rec::to_compact(conv[2]), R"({"role":"user","content":"Hello"})");

  // Arguments that do not read touch nothing.
  auto bad = env.invoke("send_message", R"({"args":{"model":"m1","message":"Hello"}})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `args` for command `send_message`: "))
      << bad.error();
  EXPECT_EQ(env.core->state().conversation.copy().size(), 3u);
}

TEST(EngineCommands, GetModels) {
  CommandEnv env;
  env.model.set_models({"llama3:8b", "qwen3:4b"});
  EXPECT_EQ(env.invoke("get_models", "{}"), std::string(R"(["llama3:8b","qwen3:4b"])"));
  env.model.set_models({});
  EXPECT_EQ(env.invoke("get_models", "{}"), std::string("[]"));
  std::string down = "http://127.0.0.1:" + std::to_string(test::unused_port());
  env.core->state().ollama_host.set(down);
  EXPECT_EQ(env.invoke("get_models", "{}"),
            fail("error sending request for url (" + down + "/api/tags)"));
}

// The reply against a checked-in copy of the fifteen schemas the page shows and
// the model is offered (fixtures/builtin_schemas.json; a deliberate change to a
// tool's schema changes that file too).
TEST(EngineCommands, GetBuiltinSchemas) {
  CommandEnv env;
  auto r = env.invoke("get_builtin_schemas", "{}");
  ASSERT_TRUE(r);
  const char* root = std::getenv("OMBR_SOURCE_DIR");
  auto want = json::parse(test::read_bytes(std::string(root ? root : ".") +
                                           "/tests/engine/fixtures/builtin_schemas.json"));
  ASSERT_TRUE(want) << want.error();
  auto got = json::parse(*r);
  ASSERT_TRUE(got) << *r;
  EXPECT_EQ(json::write_pretty(*got), json::write_pretty(*want));
  EXPECT_EQ(got->as_array().size(), 15u);
}

}  // namespace
}  // namespace ombr
