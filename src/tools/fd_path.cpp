/*
 * Opens, creates and replaces files relative to an open folder, and can keep a lookup below that
 * folder. open_below is the base: in confined mode it asks openat2 to refuse links and upward
 * steps, and switches for good to walk_open when the kernel lacks that call. make_dirs_below
 * builds on it, descending one name at a time and creating what is absent. replace_file_at writes
 * a temporary file and renames it over the target. Failures come back as errno values, which
 * callers compare, so both ways of opening report the same codes for the same refusals.
 */
#include "tools/fd_path.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <vector>

namespace ombr::files {

namespace {

// Set once openat2 answered ENOSYS (an older kernel), or by tests.
std::atomic<bool> g_walk{false};

std::unexpected<int> os_fail(int e) {
  return std::unexpected(e);
}

// Drops empty names and ".", so "a//./b/" gives "a" and "b". A ".." is kept for the caller to
// judge. The views point into `path`, which must outlive them.
std::vector<std::string_view> names_of(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

// Asked after a failed open: with O_DIRECTORY and O_NOFOLLOW a link fails as ENOTDIR, and this
// tells it from a plain file so that ELOOP can be reported, as openat2 does.
bool is_link_at(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The confined open for kernels without openat2: one name at a time, never
// following a link, never going up.
std::expected<Fd, int> walk_open(int dir_fd, std::string_view rel, int flags, mode_t mode) {
  if (!rel.empty() && rel[0] == '/') return os_fail(EXDEV);
  auto names = names_of(rel);
  // Every name is checked before the first open, so a refused path has no effect on the disk.
  for (auto n : names)
    if (n == "..") return os_fail(EXDEV);
  // An empty path or "." means the folder itself.
  if (names.empty()) {
    int fd = ::openat(dir_fd, ".", flags, mode);
    if (fd < 0) return os_fail(errno);
    return Fd(fd);
  }
  // `held` owns the folder reached so far and `at` borrows its number. The previous folder closes
  // only once the next one is open, and the caller's dir_fd is never closed.
  Fd held;
  int at = dir_fd;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    std::string name(names[i]);
    int fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      return os_fail(e == ENOTDIR && is_link_at(at, name) ? ELOOP : e);
    }
    held = Fd(fd);
    at = fd;
  }
  std::string last(names.back());
  // O_NOFOLLOW guards only the last name of a path, which is why each folder before it was opened
  // on its own.
  int fd = ::openat(at, last.c_str(), flags | O_NOFOLLOW, mode);
  if (fd < 0) {
    int e = errno;
    return os_fail(e == ENOTDIR && is_link_at(at, last) ? ELOOP : e);
  }
  Fd out(fd);
  if (flags & O_PATH) {
    // O_PATH | O_NOFOLLOW opens a link itself instead of refusing it.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_fail(errno);
    if (S_ISLNK(st.st_mode)) return os_fail(ELOOP);
  }
  return out;
}

}  // namespace

void use_component_walk_for_tests(bool on) {
  g_walk = on;
}

std::expected<Fd, int> open_below(int dir_fd, std::string_view rel, int flags, Beneath how,
                                  mode_t mode) {
  flags |= O_CLOEXEC;
  // Free mode is a plain openat: links are followed, and ".." and absolute paths are allowed.
  if (how == Beneath::Free) {
    std::string path(rel);
    int fd = ::openat(dir_fd, path.c_str(), flags, mode);
    if (fd < 0) return os_fail(errno);
    return Fd(fd);
  }
  // Relaxed order is enough, since the flag only picks one of two methods and guards no other
  // data.
  if (!g_walk.load(std::memory_order_relaxed)) {
    std::string path(rel.empty() ? "." : rel);
    open_how req{};
    req.flags = static_cast<uint64_t>(static_cast<unsigned>(flags));
    // openat2 rejects a mode when nothing is to be created, where openat would ignore it.
    req.mode = (flags & (O_CREAT | __O_TMPFILE)) ? mode : 0;
    req.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (int attempt = 0; attempt < 16; ++attempt) {
      long fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &req, sizeof req);
      if (fd >= 0) return Fd(static_cast<int>(fd));
      int e = errno;
      // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for a retry.
      if (e == EAGAIN || e == EINTR) continue;
      if (e != ENOSYS) return os_fail(e);
      g_walk = true;
      break;
    }
    // Reached with the flag still unset only when all 16 attempts were interrupted or raced.
    if (!g_walk) return os_fail(EAGAIN);
  }
  return walk_open(dir_fd, rel, flags, mode);
}

// Returns an O_PATH descriptor of the deepest folder. For "a/b" it opens or creates "a", then "b"
// inside it; folders made before a failure stay.
std::expected<Fd, int> make_dirs_below(int dir_fd, std::string_view rel, Beneath how) {
  int start_fd = dir_fd;
  Fd root;
  if (!rel.empty() && rel[0] == '/') {
    if (how == Beneath::Confined) return os_fail(EXDEV);
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_fail(errno);
    root = Fd(fd);
    start_fd = fd;
  }
  // Reopens the starting folder so that `cur` owns a descriptor of its own and the caller's stays
  // open.
  int here = ::openat(start_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return os_fail(errno);
  Fd cur(here);
  for (auto n : names_of(rel)) {
    std::string name(n);
    if (name == ".." && how == Beneath::Confined) return os_fail(EXDEV);
    auto next = open_below(cur.get(), name, O_PATH | O_DIRECTORY, how);
    if (!next && next.error() == ENOENT) {
      // EEXIST means someone else created the name in the meantime. The open that follows decides
      // whether it is usable as a folder.
      if (::mkdirat(cur.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return os_fail(errno);
      next = open_below(cur.get(), name, O_PATH | O_DIRECTORY, how);
    }
    if (!next) {
      // Something that is not a folder stands where one must go.
      if (next.error() == ENOTDIR) return os_fail(EEXIST);
      return next;
    }
    cur = std::move(*next);
  }
  return cur;
}

std::expected<void, ReplaceError> replace_file_at(int dir_fd, const std::string& name,
                                                  std::string_view bytes,
                                                  std::optional<mode_t> keep_mode) {
  // One generator per thread, so names can be drawn without a lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // The name is cut so that a target name near the length limit still leaves
    // room for the temporary file's.
    tmp = fmt::format(".{}.tmp-{:016x}", std::string_view(name).substr(0, 200), rng());
    // O_EXCL accepts only a file that did not exist before. A name already taken leads to another
    // draw, up to eight in all, and any other error ends the loop.
    fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(ReplaceError{errno, true, false});
  // The error number is passed in before close and unlinkat can overwrite errno. The fd test
  // prevents a second close after the descriptor was closed below.
  auto abandon = [&](int e, bool renaming = false) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return std::unexpected(ReplaceError{e, false, renaming});
  };
  // fchmod is not subject to the umask, unlike the mode given to openat. The mask strips the file
  // type bits: 0100640 becomes 0640.
  if (keep_mode && ::fchmod(fd, *keep_mode & 07777) != 0) return abandon(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    // A write may take only part of the bytes, so the next one continues from there.
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (::fsync(fd) != 0) return abandon(errno);
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return abandon(errno);
  // Both names are in the same folder, so the rename is one atomic step: readers see the old file
  // or the new one. A link at `name` is itself replaced.
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) return abandon(errno, true);
  return {};
}

// Splits off the last name after dropping trailing slashes: "a/b/" gives "a" and "b", "/x" gives
// "/" and "x", "x" gives an empty folder, and "/" gives "/" with an empty name.
std::pair<std::string, std::string> split_last(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string(), std::string(path)};
  return {std::string(path.substr(0, slash == 0 ? 1 : slash)), std::string(path.substr(slash + 1))};
}

}  // namespace ombr::files
