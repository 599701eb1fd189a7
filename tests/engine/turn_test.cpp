// Pre-selection, the chat turn command and the model list against the scripted
// model server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/file_commands.h"
#include "engine/dispatch.h"
#include "engine/fixture.h"
#include "engine/models.h"
#include "engine/preselect.h"
#include "engine/send_message.h"
#include "records/forms.h"
#include "tools/email.h"

namespace ombr {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;

// Runs tool pre-selection, whole chat turns and the model-list request against a local server
// whose answers are scripted. Tests build an EngineEnv, queue the server's replies, make the call,
// then inspect what it left behind: request bodies the server recorded, the stored conversation,
// and the events sent to the sink. Replies must be queued before the call, because the call runs
// to its end before returning. Selection requests and chat streams have separate queues, so a turn
// with more than twelve tools needs one reply in each. Environments are not shared between tests
// or table cases.
std::vector<ToolSchema> tools(size_t n) {
  std::vector<ToolSchema> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(ToolSchema{
        "function", ToolFunction{"tool_" + std::to_string(i),
                                 "Tool number " + std::to_string(i) + ".", json::Value::object()}});
  return out;
}

// Keeps order and duplicates, so comparing against this list also checks that the tools come back
// in the order they were offered.
std::vector<std::string> names(const std::vector<ToolSchema>& t) {
  std::vector<std::string> out;
  for (const auto& s : t) out.push_back(s.function.name);
  return out;
}

TEST(Preselect, OnlyAboveTwelveTools) {
  test::EngineEnv env;
  // No selection reply is queued here: with twelve tools the list must come back untouched and no
  // request may reach the server.
  auto twelve = preselect_tools({env.model.host(), "m1", "hi", tools(12)}, 2s);
  EXPECT_EQ(twelve.size(), 12u);
  EXPECT_TRUE(env.model.selection_bodies().empty());

  env.model.push_selection(R"(["tool_3"])");
  // Thirteen is the smallest count that asks the model. The quotes in the request text check that
  // it is escaped properly inside the JSON body.
  auto picked = preselect_tools({env.model.host(), "m1", "what \"now\"?", tools(13)}, 2s);
  EXPECT_EQ(names(picked), std::vector<std::string>{"tool_3"});
  ASSERT_EQ(env.model.selection_bodies().size(), 1u);
  // Builds the expected tool list by hand: description before name, a comma before each entry but
  // the first, and no parameters, since the model is shown names and descriptions only.
  std::string listing;
  for (int i = 0; i < 13; ++i)
    listing += std::string(i ? "," : "") + R"({"description":"Tool number )" + std::to_string(i) +
               R"(.","name":"tool_)" + std::to_string(i) + R"("})";
  // The listing is itself JSON inside a JSON string, so the message goes through the serializer to
  // get its second layer of escaping. The body is then compared byte for byte, which pins the
  // prompt wording and the key order too.
  auto user = rec::to_compact(
      ChatMessage{.role = "user",
                  .content = "User request: what \"now\"?\n\nAvailable tools: [" + listing + "]"});
  EXPECT_EQ(
      env.model.selection_bodies()[0],
      R"({"model":"m1","messages":[{"role":"system","content":"You are a tool selection assistant. Given a user request and a list of available tools (name + description only), select the minimum set of tools needed to fulfil the request. Reply with ONLY a valid JSON array of tool name strings, e.g. [\"tool_a\",\"tool_b\"]. If no tools are needed, reply with []. Do not call any tools. Do not explain. Output only the JSON array."},)" +
          user + R"(],"stream":false})");
}

TEST(Preselect, AnswersAndFallbacks) {
  using V = std::vector<std::string>;
  // What each fallback must give: all thirteen tools in their original order, never an empty list.
  const V all = names(tools(13));
  struct Case {
    const char* what;
    ScriptedReply reply;
    V expected;
  };
  // Quotes the content as a JSON string, so that line feeds, backticks and inner quotes in a case
  // reach the parser as the model would have sent them.
  auto answer = [](std::string content) {
    return ScriptedReply::json(200, R"({"message":{"role":"assistant","content":)" +
                                        test::json_quote(content) + R"(},"done":true})");
  };
  // Names answered as 7, 2, 7 come back as 2, 7: the offered order wins and duplicates vanish. One
  // element that is not a string voids the whole array, although tool_1 beside it is valid. An
  // empty array also means all tools. A 500 is discarded even with a usable body, while a 302 body
  // is read.
  Case cases[] = {
      {"reversed", answer(R"(["tool_7","tool_2","tool_7"])"), V{"tool_2", "tool_7"}},
      {"fenced", answer("```json\n[\"tool_1\"]\n```"), V{"tool_1"}},
      {"sentence around", answer("Sure! [\"tool_4\"] is what you need."), V{"tool_4"}},
      {"empty array", answer("[]"), all},
      {"unknown names", answer(R"(["nope"])"), all},
      {"numeric element", answer(R"(["tool_1", 2])"), all},
      {"reversed brackets", answer("] tool_1 ["), all},
      {"malformed", answer("tool_1, tool_2"), all},
      {"no message", ScriptedReply::json(200, R"({"done":true})"), all},
      {"not JSON", ScriptedReply::text(200, "hello"), all},
      {"server error", ScriptedReply::json(500, R"({"message":{"content":"[\"tool_1\"]"}})"), all},
      {"other status read", ScriptedReply::json(302, R"({"message":{"content":"[\"tool_5\"]"}})"),
       V{"tool_5"}},
  };
  for (auto& c : cases) {
    test::EngineEnv env;
    env.model.push_selection_reply(c.reply);
    EXPECT_EQ(names(preselect_tools({env.model.host(), "m1", "x", tools(13)}, 2s)), c.expected)
        << c.what;
  }
}

TEST(Preselect, TimeLimitFallsBackToAllTools) {
  test::EngineEnv env;
  // The delayed answer would narrow the list to one tool, so getting 13 back shows that the 150 ms
  // limit ended the wait, not that the answer was bad.
  auto slow = ScriptedReply::json(200, R"({"message":{"content":"[\"tool_1\"]"}})");
  slow.head_delay = 5s;
  env.model.push_selection_reply(slow);
  EXPECT_EQ(preselect_tools({env.model.host(), "m1", "x", tools(13)}, 150ms).size(), 13u);
  // Nothing listens on this port, so the connection itself fails: a different path from the slow
  // reply, with the same fallback.
  std::string down = "http://127.0.0.1:" + std::to_string(test::unused_port());
  EXPECT_EQ(preselect_tools({down, "m1", "x", tools(13)}, 2s).size(), 13u);
}

TEST(Preselect, ExtractArrayText) {
  // The cut runs from the first opening bracket to the last closing one, so "x [1] y [2] z" yields
  // "[1] y [2]", which is not valid JSON and is left to the parser to reject. Text without a
  // usable pair is not an error: it comes back for the parser to judge.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  [\"a\"]  ", "[\"a\"]"},
      {"```json\n[\"a\"]\n```", "[\"a\"]"},
      {"```jsonjson\n\n[\"a\"]", "[\"a\"]"},
      {"```\r\n[\"a\"]```", "[\"a\"]"},
      {"x [1] y [2] z", "[1] y [2]"},
      {"no array", "no array"},
      {"] backwards [", "] backwards ["},
      {"open [ only", "[ only"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_array_text(c.in), c.out) << c.in;
}

// The smallest turn the tests need: no tools, pictures or options. Each call gives a fresh value,
// so a test can change its copy freely.
SendMessageArgs turn() {
  SendMessageArgs a;
  a.model = "m1";
  a.message = "Look";
  a.system_prompt = "sys";
  return a;
}

TEST(SendMessage, PicturesThatCannotBeReadOrAreTooLargeAreSkipped) {
  test::EngineEnv env;
  // The process id keeps test processes running at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("ombr-img-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The explicit length of 6 keeps the NUL and the byte after it; built from the bare literal, the
  // string would end after four bytes and the expected base64 would differ.
  std::ofstream(dir / "a.png", std::ios::binary) << std::string("\x89PNG\0\1", 6);
  std::ofstream(dir / "c.jpg", std::ios::binary) << "jpeg!";
  // Past the size limit (sparse): left out before it is read.
  std::ofstream(dir / "huge.png", std::ios::binary) << "x";
  // One byte over the limit, the smallest size that must be refused.
  std::filesystem::resize_file(dir / "huge.png", kImageFileLimit + 1);
  auto args = turn();
  // Two readable pictures stand among a missing file, an oversized one and a folder. The bad ones
  // are dropped without failing the turn, and the good ones keep their order.
  args.image_paths = {(dir / "a.png").string(), (dir / "missing.png").string(),
                      (dir / "huge.png").string(), (dir / "c.jpg").string(), dir.string()};
  env.model.push_stream({test::content_line("A picture.")});
  ASSERT_TRUE(send_message(args, env.app));
  // Entry 0 is the user message, so the system prompt is not stored in the conversation. The same
  // two pictures must also appear in the body sent to the server.
  EXPECT_EQ(rec::to_compact(env.state.conversation.copy()[0]),
            R"({"role":"user","content":"Look","images":["iVBORwAB","anBlZyE="]})");
  EXPECT_NE(env.model.chat_bodies()[0].find(R"("images":["iVBORwAB","anBlZyE="])"),
            std::string::npos);
  std::filesystem::remove_all(dir);

  args.image_paths = {"/nonexistent/x.png"};
  env.model.push_stream({test::content_line("ok")});
  ASSERT_TRUE(send_message(args, env.app));
  // Entries 0 and 1 belong to the first turn, so this turn's user message is entry 2. With no
  // picture left, the "images" key is absent rather than an empty array.
  EXPECT_EQ(rec::to_compact(env.state.conversation.copy()[2]),
            R"({"role":"user","content":"Look"})");
}

TEST(SendMessage, ServerDownKeepsTheUserMessage) {
  test::EngineEnv env;
  std::string host = "http://127.0.0.1:" + std::to_string(test::unused_port());
  env.state.ollama_host.set(host);
  auto r = send_message(turn(), env.app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + host + "/api/chat)");
  // The user message is stored before the request is made, so it survives the failure, with no
  // assistant entry after it.
  auto conv = env.state.conversation.copy();
  ASSERT_EQ(conv.size(), 1u);
  EXPECT_EQ(*conv[0].content, "Look");
  auto events = env.sink.events();
  // Guards the subtraction below, which would wrap around on a shorter list. The payload carrying
  // the error is the last event but one.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].payload, rec::to_compact(DonePayload{r.error()}));
}

TEST(SendMessage, OptionsOnlyWhenGiven) {
  struct Case {
    SendMessageArgs args;
    std::string needle;
    bool present;
  };
  // Applies one change to a fresh turn, so that a case shows only what differs from the default.
  auto with = [](auto fn) {
    SendMessageArgs a = turn();
    fn(a);
    return a;
  };
  // A stop list that is set but empty still counts as given and is sent as []. The keep_alive text
  // "-1" goes out as a number, beside "options" rather than inside it, and top_k precedes seed
  // whatever order they were assigned in.
  Case cases[] = {
      {turn(), R"("options")", false},
      {turn(), R"("keep_alive")", false},
      {with([](SendMessageArgs& a) { a.stop = std::vector<std::string>{}; }),
       R"("stream":true,"options":{"stop":[]}})", true},
      {with([](SendMessageArgs& a) {
         a.seed = 42;
         a.top_k = 5;
         a.keep_alive = "-1";
       }),
       R"("options":{"top_k":5,"seed":42},"keep_alive":-1})", true},
  };
  for (auto& c : cases) {
    test::EngineEnv env;
    env.model.push_stream({test::content_line("ok")});
    ASSERT_TRUE(send_message(c.args, env.app));
    EXPECT_EQ(env.model.chat_bodies().at(0).find(c.needle) != std::string::npos, c.present)
        << c.needle << " in " << env.model.chat_bodies()[0];
  }
}

TEST(SendMessage, ThirteenPageToolsArePreselected) {
  test::EngineEnv env;
  auto args = turn();
  args.tools = tools(13);
  env.model.push_selection(R"(["tool_12","tool_0"])");
  env.model.push_stream({test::content_line("ok")});
  ASSERT_TRUE(send_message(args, env.app));
  EXPECT_EQ(env.model.selection_bodies().size(), 1u);
  auto events = env.sink.events();
  // The model named tool_12 first, yet step 0 lists tool_0 first: the offered order holds through
  // a whole turn as well.
  EXPECT_EQ(events.at(0).payload, R"({"step":0,"schema_names":["tool_0","tool_12"]})");
}

// Pre-selection shapes what the model is shown, not what it may call: a page
// tool it left out still runs when the model names it; a tool the page did not
// offer does not.
TEST(SendMessage, PreselectionDoesNotNarrowTheTurnsAccess) {
  test::EngineEnv env;
  auto args = turn();
  args.tools = tools(13);
  args.tools.push_back(
      ToolSchema{"function", ToolFunction{"get_current_datetime", "now", json::Value::object()}});
  env.model.push_selection(R"(["tool_0"])");
  // The first call names a tool the page offered but the selection dropped; the second names one
  // the page never offered. Both arrive in one reply, so a single step shows the difference.
  env.model.push_stream(
      {test::tool_calls_line({{"get_current_datetime", "{}"}, {"read_file", "{}"}})});
  env.model.push_stream({test::content_line("ok")});
  ASSERT_TRUE(send_message(args, env.app));
  auto events = env.sink.events();
  EXPECT_EQ(events.at(0).payload, R"({"step":0,"schema_names":["tool_0"]})");
  auto conv = env.state.conversation.copy();
  // Five entries: the user message, the assistant's calls, two tool results in call order, and the
  // final answer. The date result changes from run to run, so it is only checked for not being a
  // refusal.
  ASSERT_EQ(conv.size(), 5u);
  EXPECT_FALSE(conv[2].content->starts_with("Unknown tool")) << *conv[2].content;
  EXPECT_EQ(*conv[3].content, "Unknown tool: read_file");
}

TEST(Models, NamesFromTheTagsEndpoint) {
  // The HTTP status is not consulted: a 500 with a valid list succeeds, and a 404 fails only
  // because its text does not decode. One entry without a name fails the whole list instead of
  // being skipped.
  struct Case {
    ScriptedReply reply;
    Result<std::vector<std::string>> expected;
  } cases[] = {
      {ScriptedReply::json(
           200,
           R"({"models":[{"name":"llama3:8b","size":1,"details":{}},{"model":"x","name":"qwen3"}]})"),
       std::vector<std::string>{"llama3:8b", "qwen3"}},
      {ScriptedReply::json(200, R"({"models":[]})"), std::vector<std::string>{}},
      {ScriptedReply::json(500, R"({"models":[{"name":"still read"}]})"),
       std::vector<std::string>{"still read"}},
      {ScriptedReply::json(200, R"({"models":[{"name":"a"},{"size":1}]})"),
       fail("error decoding response body")},
      {ScriptedReply::json(200, R"({"other":[]})"), fail("error decoding response body")},
      {ScriptedReply::text(404, "404 page not found"), fail("error decoding response body")},
  };
  for (auto& c : cases) {
    test::EngineEnv env;
    env.model.set_tags_reply(c.reply);
    EXPECT_EQ(fetch_model_names(env.model.host()), c.expected);
  }
  test::EngineEnv env;
  env.model.set_models({"m1"});
  // A host ending in a slash gives a doubled slash in the target. The recorded request shows it
  // went out that way.
  EXPECT_EQ(fetch_model_names(env.model.host() + "/"), fail("error decoding response body"));
  EXPECT_EQ(env.model.server().requests().back().target,
            "//api/tags");  // built exactly, not tidied

  std::string down = "http://127.0.0.1:" + std::to_string(test::unused_port());
  EXPECT_EQ(fetch_model_names(down), fail("error sending request for url (" + down + "/api/tags)"));
}

}  // namespace
}  // namespace ombr

namespace ombr {
namespace {

// Narrows the allowed folders in the shared state while the turn runs.
class NarrowFolders : public OpenApiCaller {
 public:
  std::string call_operation(const RegisteredOpenApiSpec&, const OpenApiOperation&,
                             const json::Value&, App& app) override {
    // Runs in the middle of the turn. The new folder does not exist, so a later call that read the
    // shared state again would be refused.
    app.state.allowed_dirs.set({"/nonexistent-elsewhere"});
    return "narrowed";
  }
};

TEST(SendMessage, ATurnKeepsTheFoldersItStartedWith) {
  test::EngineEnv env;
  auto dir = std::filesystem::temp_directory_path() / ("ombr-turn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "note.txt") << "inside";
  env.state.allowed_dirs.set({dir.string()});
  RegisteredOpenApiSpec spec;
  spec.id = "s";
  // The operation becomes callable through the registered spec alone; the turn's own tool list
  // below holds just read_file.
  spec.operations.push_back(OpenApiOperation{
      .name = "narrow",
      .tool = ToolSchema{"function", ToolFunction{"narrow", "", json::Value::object()}}});
  env.state.openapi_specs.set({spec});
  NarrowFolders narrow;
  env.app.external = {&narrow, nullptr};

  auto args = turn();
  args.tools = {ToolSchema{"function", ToolFunction{"read_file", "r", json::Value::object()}}};
  std::string path = (dir / "note.txt").string();
  // The order of the calls is the point: "narrow" changes the shared folders first, then read_file
  // must still succeed under the folders taken when the turn began.
  env.model.push_stream({test::tool_calls_line(
      {{"narrow", "{}"}, {"read_file", R"({"path":)" + test::json_quote(path) + "}"}})});
  env.model.push_stream({test::content_line("ok")});
  ASSERT_TRUE(send_message(args, env.app));

  auto conv = env.state.conversation.copy();
  ASSERT_EQ(conv.size(), 5u);
  EXPECT_EQ(*conv[2].content, "narrowed");
  // The file's text in the result proves that the read was allowed; a refusal would not contain
  // it.
  EXPECT_NE(conv[3].content->find("inside"), std::string::npos) << *conv[3].content;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ombr
