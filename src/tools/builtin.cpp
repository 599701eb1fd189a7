#include "tools/builtin.h"

// Each group of tools adds its entries in its own section below.

namespace ombr {

const std::vector<BuiltinTool>& builtin_tools() {
  static const std::vector<BuiltinTool> table = {
      // --- file tools ---

      // --- web tools ---

      // --- wiki tools ---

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
