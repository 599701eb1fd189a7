#pragma once
// The file tools the model works with: listing, reading, writing, information,
// folders, moving and deleting. Each takes the call's arguments and the run's
// context and answers one text; refusals and failures are texts too. Every path
// argument passes the allowed-folder guard first (tools/guard.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "tools/builtin.h"

namespace ombr::files {

std::string list_files(const json::Value& args, const ToolContext& ctx);
std::string read_file(const json::Value& args, const ToolContext& ctx);
std::string write_file(const json::Value& args, const ToolContext& ctx);
std::string get_file_info(const json::Value& args, const ToolContext& ctx);
std::string create_directory(const json::Value& args, const ToolContext& ctx);
std::string move_file(const json::Value& args, const ToolContext& ctx);
std::string delete_file(const json::Value& args, const ToolContext& ctx);

// The selected lines of `text` ("\n" and "\r\n" both end a line), joined with
// "\n"; "(empty)" when none. `offset` counts from 1 (0 means 1 as well).
std::string apply_line_range(std::string_view text, uint64_t offset, std::optional<uint64_t> limit);

// --- argument and text helpers shared by the file tools ---

// A text argument: only a JSON string counts.
std::optional<std::string> text_arg(const json::Value& args, std::string_view key);
// A number argument: only a non-negative JSON integer counts.
std::optional<uint64_t> number_arg(const json::Value& args, std::string_view key);

// True when the lower-cased path ends with `suffix` (an ASCII, lower-case ending).
bool has_ending(std::string_view path, std::string_view suffix);

// Reads a regular file whole. Anything else (a folder, a FIFO, a device) is
// refused rather than read, so a stray /dev/zero or pipe cannot hang the tool or
// fill memory.
Result<std::string> read_regular_file(const std::string& path);
// The same for `name` inside the open folder `dir_fd` (or AT_FDCWD), into `out`,
// whose storage is reused. With `text_only`, a large file whose first bytes are
// already not UTF-8 is given up before the rest is read.
Status read_regular_file_at(int dir_fd, const char* name, std::string& out, bool text_only = false);

// One folder level as (raw name, is the entry's own type a folder), "." and ".."
// left out; entries that vanish or cannot be examined are skipped. Links are not
// followed, so a link to a folder is not a folder here.
Result<std::vector<std::pair<std::string, bool>>> list_level(const std::string& dir);

}  // namespace ombr::files
