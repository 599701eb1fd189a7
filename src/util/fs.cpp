/*
 * Reads whole files, and replaces files by writing a temporary one beside the target and renaming
 * it into place, so that whoever opens the path finds the old contents or the new, not a
 * half-written mix. The temporary name ends in a marker and sixteen hex digits, by which
 * remove_stale_temp_files later recognises what an interrupted write left behind.
 * write_file_through_links resolves symbolic links first, because the rename would otherwise
 * replace the link itself.
 */
#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace ombr {

namespace {

constexpr std::string_view kTempMarker = ".ombr-tmp-";
constexpr std::string_view kOldTempMarker = ".tmp-";
constexpr size_t kTempDigits = 16;

// Matches a leading dot, any base name, the marker and sixteen lowercase hex digits, as
// write_file_atomic's {:016x} prints them. ".a.txt.ombr-tmp-0123456789abcdef" passes with
// kTempMarker; without the first dot it does not.
bool ends_in_marker_and_digits(std::string_view name, std::string_view marker) {
  if (name.size() < 1 + marker.size() + kTempDigits || name.front() != '.') return false;
  std::string_view digits = name.substr(name.size() - kTempDigits);
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return name.substr(0, name.size() - kTempDigits).ends_with(marker);
}

}  // namespace

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

Result<std::string> read_file_bytes(const std::string& path, std::optional<size_t> max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  auto too_large = [&](uint64_t size) {
    ::close(fd);
    return fail(fmt::format("File is too large to read: {} bytes (the limit is {} MiB)", size,
                            *max_bytes >> 20));
  };
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // Refuses by the reported size before reading anything; a file of exactly max_bytes is
    // accepted.
    if (max_bytes && static_cast<uint64_t>(st.st_size) > *max_bytes)
      return too_large(static_cast<uint64_t>(st.st_size));
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    if (n == 0) break;
    // Checked again while reading, since a file may grow, and a pipe or special file reports no
    // useful size beforehand. The size in this message is what was read so far, not the total.
    if (max_bytes && out.size() + static_cast<size_t>(n) > *max_bytes)
      return too_large(out.size() + static_cast<size_t>(n));
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_file_utf8(const std::string& path) {
  auto bytes = TRY(read_file_bytes(path));
  if (!is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Status write_file_atomic(const std::string& path, std::string_view bytes, int mode) {
  std::string dir = ".";
  // For "/x" the slash is at 0, and the directory must stay "/" instead of becoming empty.
  if (auto slash = path.rfind('/'); slash != std::string::npos)
    dir = path.substr(0, slash ? slash : 1);
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // Cut the name so the temporary one stays within the file system's limit.
  if (base.size() > 200) base.resize(200);
  // The temporary file is in the target's own directory because rename does not work across file
  // systems.
  std::string tmp = fmt::format("{}/.{}{}{:016x}", dir, base, kTempMarker, rng());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno));
  auto abort_with = [&](int e) -> Status {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(os_error_text(e));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abort_with(errno);
    }
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the final name
  // pointing to incomplete contents.
  if (::fsync(fd) != 0) return abort_with(errno);
  // abort_with is not used from here on because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(e));
  }
  return {};
}

Result<int> open_regular_at(int dir_fd, const char* name) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO without a writer.
  int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error_text(errno));
  // The type is checked on the open descriptor, not on the name, so the file examined is the one
  // returned. The caller has to close it.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(os_error_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    return fail("not a regular file");
  }
  return fd;
}

}  // namespace ombr

namespace ombr {

bool is_atomic_temp_name(std::string_view name) {
  return ends_in_marker_and_digits(name, kTempMarker) ||
         ends_in_marker_and_digits(name, kOldTempMarker);
}

Status write_file_through_links(const std::string& path, std::string_view bytes, int mode) {
  std::string target = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    // Also stops when nothing exists at target, so writing through a dangling link creates the
    // file it points to.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // Forty links are followed; a forty-first, or a loop, gives ELOOP.
    if (hops == 40) return fail(os_error_text(ELOOP));
    // Some file systems report size 0 for a link, hence the fallback of 4096.
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return fail(os_error_text(errno));
    link.resize(static_cast<size_t>(n));
    if (link.empty()) return fail(os_error_text(ENOENT));
    // A relative link counts from the folder that holds it: "/a/l" pointing to "b" becomes "/a/b".
    if (link.front() != '/') {
      auto slash = target.rfind('/');
      link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
    }
    target = std::move(link);
  }
  return write_file_atomic(target, bytes, mode);
}

// There is no age test, so this must not run while a write into dir is under way: its temporary
// file would vanish and the rename fail. A folder that can't be opened counts as 0 removed.
size_t remove_stale_temp_files(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return 0;
  }
  size_t removed = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (!is_atomic_temp_name(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only regular files of the current user are removed; a link or folder with a matching name
    // stays.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace ombr
