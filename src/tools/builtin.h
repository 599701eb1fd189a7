#pragma once
// The built-in tools by name. Each tool takes the call's arguments (normally a
// JSON object, never checked here) and the run's context, and answers one text;
// failures are texts too, so the turn goes on.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace ombr {

struct App;

struct ToolContext {
  std::vector<std::string> allowed_dirs;  // empty: anywhere
  uint64_t web_search_results = 10;
  App* app = nullptr;  // for time limits, endpoints and shared state; may be null in tests
};

using ToolFn = std::string (*)(const json::Value& args, const ToolContext& ctx);

struct BuiltinTool {
  std::string_view name;
  ToolFn run;
};

// The built-in tool of that exact name, or nullptr.
const BuiltinTool* find_builtin_tool(std::string_view name);
// Every built-in tool, in table order.
const std::vector<BuiltinTool>& builtin_tools();

}  // namespace ombr
