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
#include "tools/fd_path.h"
#include "tools/guard.h"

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

// The same line window over a text fed in pieces of any size: keeps the first
// `keep` bytes of the result and counts the whole result's length, so a huge
// file never has to be held to know it.
class LineWindow {
 public:
  LineWindow(uint64_t offset, std::optional<uint64_t> limit, size_t keep);
  void feed(std::string_view bytes);
  void feed_zeros(uint64_t n);  // n NUL bytes (the holes of a sparse file)
  void finish();                // after the last piece

  bool empty() const { return !m_any; }  // no line in the window: "(empty)"
  uint64_t size() const { return m_size; }
  const std::string& head() const { return m_head; }
  std::string take_head() && { return std::move(m_head); }

 private:
  void emit(std::string_view bytes);
  void emit_zeros(uint64_t n);
  void start_line();
  size_t count_whole_lines(std::string_view bytes);

  uint64_t m_first = 0;
  uint64_t m_end = UINT64_MAX;
  size_t m_keep;
  uint64_t m_index = 0;    // the current line, from 0
  bool m_started = false;  // the current line has a byte or its line end
  bool m_in_window = false;
  bool m_cr = false;   // a carriage return held back at the end of a piece
  bool m_any = false;  // a line of the window has been written
  uint64_t m_size = 0;
  std::string m_head;
};

// Checks UTF-8 fed in pieces cut anywhere, as is_valid_utf8 would the whole.
class Utf8Check {
 public:
  void feed(std::string_view bytes);
  bool ok() const { return m_ok; }  // no bad byte so far
  bool finish();                    // after the last piece: the whole was UTF-8

 private:
  bool m_ok = true;
  unsigned char m_carry[4] = {};
  size_t m_carry_len = 0;
};

// --- argument and text helpers shared by the file tools ---

// A text argument: only a JSON string counts.
std::optional<std::string> text_arg(const json::Value& args, std::string_view key);
// A number argument: only a non-negative JSON integer counts.
std::optional<uint64_t> number_arg(const json::Value& args, std::string_view key);

// True when the lower-cased path ends with `suffix` (an ASCII, lower-case ending).
bool has_ending(std::string_view path, std::string_view suffix);

// Opens a guarded place as a regular file for reading. Anything else (a folder,
// a FIFO, a device) is refused rather than read, so a stray /dev/zero or pipe
// cannot hang the tool or fill memory.
Result<Fd> open_regular(const Place& place);

// One folder level of the open folder as (raw name, is the
// entry's own type a folder), "." and ".." left out; entries that vanish or
// cannot be examined are skipped. Links are not followed, so a link to a folder
// is not a folder here.
Result<std::vector<std::pair<std::string, bool>>> list_level(int folder_fd);

}  // namespace ombr::files
