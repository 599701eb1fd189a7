#pragma once
// The tools that look through folder trees: entries by name pattern, lines by
// content, files by age, and a drawn folder tree. Searches walk depth-first in
// the order the file system lists entries, each to its own depth; the tree is
// sorted by name.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"
#include "tools/builtin.h"

namespace ombr::files {

std::string search_files(const json::Value& args, const ToolContext& ctx);
std::string search_in_files(const json::Value& args, const ToolContext& ctx);
std::string find_old_files(const json::Value& args, const ToolContext& ctx);
std::string list_directory_tree(const json::Value& args, const ToolContext& ctx);

// find_old_files measured against a given "now" (whole seconds since 1970).
std::string find_old_files_at(const json::Value& args, const ToolContext& ctx, int64_t now_secs);

// Whole-name wildcard test on bytes: "*" any run, "?" exactly one byte.
bool glob_match(std::string_view pattern, std::string_view name);

}  // namespace ombr::files
