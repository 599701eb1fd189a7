// A small command-line MCP client over the app's own client code, for running
// the MCP conformance suite by hand:
//   mcp_cli <server url or program> [program args...]
// Connects, lists the tools, and calls each once with arguments made from its
// input schema (numbers 1, texts "x", booleans true). Prints each result text.
#include <cstdio>
#include <string>

#include "core/services.h"
#include "mcp/calls.h"
#include "mcp/connect.h"

namespace {

class PrintEvents final : public ombr::EventSink {
 public:
  void emit(std::string_view name, std::string payload) override {
    std::printf("event %.*s %s\n", static_cast<int>(name.size()), name.data(), payload.c_str());
  }
};

ombr::json::Value sample_arguments(const ombr::json::Value& schema) {
  ombr::json::Value args = ombr::json::Value::object();
  const ombr::json::Value* props = schema.find("properties");
  if (!props || !props->is_object()) return args;
  for (const auto& [key, prop] : props->as_object()) {
    const std::string* type = prop.find_string("type");
    if (!type) continue;
    if (*type == "number" || *type == "integer")
      args[key] = 1;
    else if (*type == "string")
      args[key] = "x";
    else if (*type == "boolean")
      args[key] = true;
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mcp_cli <url or program> [args...]\n");
    return 2;
  }
  ombr::McpServerConfig config;
  config.id = "cli";
  config.name = "Server";
  config.command = argv[1];
  for (int i = 2; i < argc; ++i) config.args.push_back(argv[i]);
  auto client = ombr::mcp_connect_server(config);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().c_str());
    return 1;
  }
  PrintEvents events;
  for (const auto& tool : (*client)->tools) {
    auto text =
        ombr::call_mcp_tool(**client, tool.name, sample_arguments(tool.input_schema()), events);
    std::printf("%s: %s\n", tool.remote_name.c_str(), text ? text->c_str() : "(none)");
  }
  return 0;
}
