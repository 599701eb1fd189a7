#pragma once
// File helpers shared by the core: the OS error text, whole-file reads, and
// atomic whole-file writes (temporary file in the same folder, flushed, renamed).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/utf8.h"  // is_valid_utf8 and utf8_sequence_length, kept here for callers

namespace ombr {

// "<strerror> (os error N)", the form in which file-system failures reach the page.
std::string os_error_text(int err);

// Reads a whole file; fails with os_error_text. With `max_bytes`, a file larger
// than that is refused before it is held, also one that grows while it is read
// or a device that never ends: "File is too large to read: {n} bytes (the limit
// is {m} MiB)", n being its size or what had come when the limit was passed.
Result<std::string> read_file_bytes(const std::string& path,
                                    std::optional<size_t> max_bytes = std::nullopt);

// Reads a whole file that must be UTF-8; invalid text fails with
// "stream did not contain valid UTF-8".
Result<std::string> read_file_utf8(const std::string& path);

// Writes the bytes to a temporary owner-only file beside `path`, flushes it and
// renames it over `path`. Either the old or the new contents survive a crash.
// The temporary file is named ".<name>.ombr-tmp-<16 hex digits>", so that one
// left behind by a killed process can be told apart and removed.
Status write_file_atomic(const std::string& path, std::string_view bytes, int mode = 0600);

// The same for a data file that may be a symbolic link: the link is followed
// (through a chain of links, a dangling one included) and its target written, so
// the link stays a link.
Status write_file_through_links(const std::string& path, std::string_view bytes, int mode = 0600);

// Whether a name is one of write_file_atomic's temporary files (also in the
// form that earlier versions used, ".<name>.tmp-<16 hex digits>").
bool is_atomic_temp_name(std::string_view name);

// Removes the temporary files of interrupted writes directly inside `dir`
// (regular files of this user only; links are not followed). Only safe while
// no other process can be writing there. Gives how many were removed.
size_t remove_stale_temp_files(const std::string& dir);

// Opens a regular file for reading (relative to dir_fd, or AT_FDCWD); folders,
// FIFOs and devices are refused, and the open never waits on a FIFO. The
// caller closes the descriptor.
Result<int> open_regular_at(int dir_fd, const char* name);

}  // namespace ombr
