#include "tools/builtin.h"

#include "wiki/wiki.h"

// Each group of tools adds its entries in its own section below.

namespace ombr {

const std::vector<BuiltinTool>& builtin_tools() {
  static const std::vector<BuiltinTool> table = {
      // --- file tools ---

      // --- web tools ---

      // --- wiki tools ---
      {"wiki_list", [](const json::Value&, const ToolContext&) { return wiki::wiki_list(); }},
      {"wiki_search", [](const json::Value& a, const ToolContext&) { return wiki::wiki_search(a); }},
      {"wiki_read", [](const json::Value& a, const ToolContext&) { return wiki::wiki_read(a); }},
      {"wiki_write", [](const json::Value& a, const ToolContext&) { return wiki::wiki_write(a); }},
      {"wiki_patch", [](const json::Value& a, const ToolContext&) { return wiki::wiki_patch(a); }},
      {"wiki_delete", [](const json::Value& a, const ToolContext&) { return wiki::wiki_delete(a); }},
      {"wiki_append", [](const json::Value& a, const ToolContext&) { return wiki::wiki_append(a); }},
      {"wiki_lint", [](const json::Value&, const ToolContext&) { return wiki::wiki_lint(); }},

      // --- date, time and e-mail ---

  };
  return table;
}

const BuiltinTool* find_builtin_tool(std::string_view name) {
  for (const auto& t : builtin_tools())
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace ombr
