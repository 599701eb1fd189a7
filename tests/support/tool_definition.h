#pragma once
// A tool definition as the model is offered it, with only a name of interest.

#include <string>

#include "json/value.h"
#include "records/types.h"

namespace ombr::test {

inline json::Value tool_definition(const std::string& name) {
  json::Value fn = json::Value::object();
  fn["name"] = name;
  fn["description"] = "d";
  fn["parameters"] = json::Value::object();
  json::Value v = json::Value::object();
  v["type"] = "function";
  v["function"] = std::move(fn);
  return v;
}

// The same as a tool schema (what services and servers offer).
inline ToolSchema tool_schema(const std::string& name) {
  return ToolSchema{"function", ToolFunction{name, "d", json::Value::object()}};
}

}  // namespace ombr::test
