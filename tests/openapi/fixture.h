#pragma once
// A started core for the OpenAPI tests: recorded events, the scripted model
// server as model host, and commands invoked through the real dispatcher.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "app/core.h"
#include "engine/fixture.h"
#include "json/value.h"
#include "support/node_peer.h"
#include "support/temp_dir.h"

namespace ombr::test {

// A document of the pinned OpenAPI examples (3.0/json/<name>).
inline std::string oas_example(const std::string& name) {
  std::string path = peers_dir() + "/@readme/oas-examples/3.0/json/" + name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A peer script of tests/openapi/peers, for a NodePeer.
inline std::string peer_script(const std::string& name) {
  return source_dir() + "/tests/openapi/peers/" + name;
}

class OpenApiEnv {
 public:
  explicit OpenApiEnv(UrlOpener* opener = nullptr, Limits limits = {}) {
    CoreOptions o;
    o.events = &sink;
    o.clock = &clock;
    o.opener = opener;
    o.limits = std::move(limits);
    o.data_dir = dir.path() + "/ombrevia";
    core = std::make_unique<Core>(std::move(o));
    core->state().ollama_host.set(model.host());
  }

  AppState& state() { return core->state(); }

  Result<std::string> invoke_value(std::string_view name, const json::Value& args) {
    std::promise<Result<std::string>> done;
    auto answer = done.get_future();
    bool known = core->dispatcher().invoke(
        name, args, [&](Result<std::string> r) { done.set_value(std::move(r)); });
    if (!known) return fail("<not found>");
    return answer.get();
  }
  Result<std::string> invoke(std::string_view name, std::string_view args_json) {
    return invoke_value(name, json::parse(args_json).value());
  }

  // Registers a service; gives its summary as JSON.
  json::Value register_spec(const std::string& title, const std::string& base_url,
                            const std::string& spec_json, const std::string& auth_json) {
    json::Value args = json::Value::object();
    json::Value a = json::Value::object();
    a["title"] = title;
    a["base_url"] = base_url;
    a["spec_json"] = spec_json;
    a["auth"] = json::parse(auth_json).value();
    args["args"] = std::move(a);
    auto r = invoke_value("register_openapi_spec", args);
    EXPECT_TRUE(r) << r.error();
    return r ? json::parse(*r).value() : json::Value();
  }

  // One chat turn in which the model calls `tool` with `args_json` and then
  // answers; gives the tool's result as the conversation holds it.
  std::string call_in_turn(const std::string& tool, const std::string& args_json) {
    model.push_stream({tool_calls_line({{tool, args_json}})});
    model.push_stream({content_line("done")});
    size_t before = state().conversation.copy().size();
    auto r = invoke("send_message",
                    R"({"args":{"model":"m1","message":"go","system_prompt":"s","tools":[]}})");
    EXPECT_TRUE(r) << r.error();
    auto conv = state().conversation.copy();
    for (size_t i = before; i < conv.size(); ++i)
      if (conv[i].role == "tool" && conv[i].content) return *conv[i].content;
    return "<no tool result>";
  }

  TempDir dir;
  ScriptedModelServer model;
  RecordingSink sink;
  SteppingClock clock;
  std::unique_ptr<Core> core;
};

}  // namespace ombr::test
