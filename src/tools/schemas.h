#pragma once
// The core's own definitions of the fifteen built-in tools, in the shape the
// model receives ({"type":"function","function":{...}}). Job runs offer tools
// from this table; chat turns get theirs from the page.
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace ombr {

struct ParamSpec {
  std::string_view name;
  std::string_view type;  // "string" or "integer"
  std::string_view description;
};

// {"type":"object","properties":{...},"required":[...]} wrapped in a function entry.
json::Value build_tool_schema(std::string_view name, std::string_view description,
                              const std::vector<ParamSpec>& params,
                              const std::vector<std::string_view>& required);
json::Value build_parameter_properties(const std::vector<ParamSpec>& params);

// The fifteen entries, built anew on each call, in table order.
std::vector<json::Value> get_builtin_schemas();

}  // namespace ombr
