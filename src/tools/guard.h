#pragma once
// The allowed-folder guard: confines the file tools to the folders the user
// allows. A path is judged by where it really lands on this machine: "." and
// ".." are taken as the kernel takes them (after a symbolic link, ".." is the
// link target's parent), every existing link on the way is followed, a dangling
// link is judged by its target, and the lexical reading of the path must land
// inside as well. The tool then reaches the resolved place through the allowed
// folder's descriptor, so what was checked is what gets touched.
#include <fcntl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fd_path.h"
#include "util/result.h"

namespace ombr {

// How the tool treats a link at the end of the path.
enum class LastLink {
  Follow,  // reads, writes and listings go through to the link's target
  Keep,    // deleting and moving act on the link entry itself, which must then
           // sit in an allowed folder too
};

// Allowed: the path to operate on, resolved (absolute, links followed as
// `last` says). Refused: the refusal text naming `path` as sent and every
// allowed folder as entered. No allowed folders: anything goes, nothing is
// looked up and the path comes back as sent. Blank entries of the list admit
// nothing. A path holding a NUL byte is never usable and fails with an error text.
Result<std::string> guard_path(std::string_view path, const std::vector<std::string>& allowed_dirs,
                               LastLink last = LastLink::Follow);

// Where an allowed path leads, for the operation that follows the check. With
// allowed folders set, the place is the allowed folder holding the target,
// opened when the guard ran, and the link-free rest below it; every later
// access goes through that descriptor and refuses any link on the way, so a
// link swapped in after the check makes the operation fail instead of escaping.
// With no folders set, it is the path as sent, taken from the current folder as
// any path would be.
struct Place {
  Fd root;  // empty: the current folder
  std::string rel;
  std::string resolved;  // the absolute, link-free target; the path as sent when unconfined
  files::Beneath how = files::Beneath::Free;

  int dir() const { return root ? root.get() : AT_FDCWD; }
  // Opens the place itself (see files::open_below).
  std::expected<Fd, int> open(int flags, mode_t mode = 0) const;

  // The folder holding the entry and the entry's name there, for the
  // operations that change the entry itself (unlinkat, renameat).
  struct Entry {
    Fd folder;  // empty: the current folder
    std::string name;
    int dir() const { return folder ? folder.get() : AT_FDCWD; }
  };
  std::expected<Entry, int> open_parent() const;
};

// The guard's decision as a place to operate on; refusals as for guard_path.
Result<Place> guard_place(std::string_view path, const std::vector<std::string>& allowed_dirs,
                          LastLink last = LastLink::Follow);

// Nothing when the path may be used, else the refusal text.
std::optional<std::string> check_allowed_path(std::string_view path,
                                              const std::vector<std::string>& allowed_dirs);

// The absolute location a path names, with every symbolic link on the way
// followed (the last one only when `follow_last`) and ".." applied to what the
// links led to. Components that do not exist yet are appended as written, with
// ".." among them cancelling the one before. Nothing when the current folder is
// unknown or links loop.
std::optional<std::string> resolve_path(std::string_view path, bool follow_last);

}  // namespace ombr
