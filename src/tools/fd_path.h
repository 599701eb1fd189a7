#pragma once
// Opening below a folder descriptor without leaving it: the file tools resolve
// a path once (tools/guard.h) and then reach it again only through the allowed
// folder's descriptor, refusing every symbolic link on the way, so a link that
// someone swaps in between cannot send the operation elsewhere. Also the small
// descriptor helpers the tools share: folder creation below a descriptor and
// the atomic replacement of a file beside its target.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/fd.h"
#include "util/result.h"

namespace ombr::files {

// How a path below a descriptor is resolved.
enum class Beneath {
  Free,      // as the kernel resolves any path: links followed, ".." anywhere
  Confined,  // every component a plain name below the descriptor, no links at all
};

// openat(dir_fd, rel, flags, mode) with the resolution `how`. Confined opens use
// openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) and, where the kernel lacks
// it, a walk name by name with O_NOFOLLOW; a link met on the way fails with
// ELOOP and ".." with EXDEV. An empty `rel` names `dir_fd` itself. O_CLOEXEC is
// always added. Failure: the errno value.
std::expected<Fd, int> open_below(int dir_fd, std::string_view rel, int flags,
                                  Beneath how = Beneath::Confined, mode_t mode = 0);

// The folder `rel` below `dir_fd`, made with every missing folder above it (new
// ones 0777 less the umask); an existing folder is fine, any other entry fails
// with EEXIST. Answers the folder, opened O_PATH. Failure: the errno value.
std::expected<Fd, int> make_dirs_below(int dir_fd, std::string_view rel, Beneath how);

// Writes `bytes` to a new temporary file in the open folder `dir_fd`, flushes
// it and renames it over `name` there. The new file gets `keep_mode` (that of
// the file it replaces), else 0666 less the umask. The temporary file never
// outlives a failure.
struct ReplaceError {
  int err;           // the errno value
  bool making_temp;  // the temporary file could not be made (else writing or renaming failed)
  bool renaming;     // the final rename failed
};
std::expected<void, ReplaceError> replace_file_at(int dir_fd, const std::string& name,
                                                  std::string_view bytes,
                                                  std::optional<mode_t> keep_mode);

// Splits a path into its folder part and its last name ("a/b" -> "a", "b";
// "b" -> "", "b"); separators at the end are dropped first.
std::pair<std::string, std::string> split_last(std::string_view path);

// Makes every confined open take the name-by-name walk, as on kernels without
// openat2; for tests of that walk.
void use_component_walk_for_tests(bool on);

}  // namespace ombr::files
