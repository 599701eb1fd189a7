#pragma once
// The built-in tools by name. Each tool takes the call's arguments (normally a
// JSON object, never checked here) and the run's context, and answers one text;
// failures are texts too, so the turn goes on.
#include <cstddef>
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

// Tool results reach the model cut to this many bytes, at a character boundary,
// and marked with their full length.
inline constexpr size_t kToolResultLimit = 6000;

// The result whose first bytes are `head` (all of it, or at least the first
// kToolResultLimit + 1) and whose whole length is `full_size`, cut as the model
// gets it: unchanged up to the limit, else its beginning and
// "\n…[truncated: N chars total]".
std::string cut_result_text(std::string_view head, uint64_t full_size);

// The built-in tool of that exact name, or nullptr.
const BuiltinTool* find_builtin_tool(std::string_view name);
// Every built-in tool, in table order.
const std::vector<BuiltinTool>& builtin_tools();

}  // namespace ombr
