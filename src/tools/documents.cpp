/*
 * Saves a document under a path, choosing the format by its ending. route_save_document sends
 * .docx and .pdf to their writers and other paths to doc::save_file, which resolves a link, opens
 * the folder and passes on to save_file_at. That one prefers to replace the file through
 * replace_file_at and falls back to writing in place where replacing cannot work. Failures travel
 * as a SaveError, whose stage tells whether making the file or writing its bytes went wrong.
 */
#include "tools/documents.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "tools/fd_path.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace ombr {
namespace doc {

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    // utf8_next moves i past one character, so "é", two bytes in UTF-8, counts as one.
    utf8_next(s, i);
    ++n;
  }
  return n;
}

// The views point into content, which must outlive them. A closing newline adds no empty last
// line, and a '\r' is dropped only before a '\n': "a\r\n\nb\r" gives "a", "" and "b\r".
std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t lf = content.find('\n', start);
    size_t end = lf == std::string_view::npos ? content.size() : lf;
    std::string_view line = content.substr(start, end - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

namespace {

std::unexpected<SaveError> save_fail(SaveStage stage, int err) {
  return std::unexpected(SaveError{stage, os_error_text(err)});
}

// write may take just part of the bytes, or be interrupted by a signal, so it is repeated from
// where it stopped. On false, errno still holds the reason for the caller.
bool write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes straight into the existing file: for targets that cannot be renamed
// over (devices, pipes) or folders we may not create files in.
std::expected<void, SaveError> save_in_place(int dir_fd, const std::string& name,
                                             std::string_view bytes, bool no_links) {
  // O_TRUNC empties the file before the first byte is written, so a failed write here loses the
  // old content. An existing file keeps its mode, as 0666 applies to new ones.
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (no_links ? O_NOFOLLOW : 0);
  int fd = ::openat(dir_fd, name.c_str(), flags, 0666);
  if (fd < 0) return save_fail(SaveStage::Create, errno);
  if (!write_all(fd, bytes)) {
    int e = errno;
    ::close(fd);
    return save_fail(SaveStage::Write, e);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return save_fail(SaveStage::Write, errno);
  return {};
}

}  // namespace

std::expected<void, SaveError> save_file(const std::string& requested, std::string_view bytes) {
  // The system calls would stop at a NUL and write a shorter path than asked.
  if (requested.find('\0') != std::string::npos)
    return std::unexpected(
        SaveError{SaveStage::Create, "file name contained an unexpected NUL byte"});
  std::string path = requested;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Replace the file the link points at, not the link itself (a dangling link
    // is replaced by the new file).
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  auto [dir, base] = files::split_last(path);
  if (dir.empty()) dir = ".";
  // The folder is held open and the file is reached relative to it, so renaming the folder
  // meanwhile does not redirect the save. O_PATH needs no read permission on the folder itself.
  int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return save_fail(SaveStage::Create, errno);
  Fd held(dir_fd);
  return save_file_at(dir_fd, base, bytes, false);
}

std::expected<void, SaveError> save_file_at(int dir_fd, const std::string& name,
                                            std::string_view bytes, bool no_links) {
  struct stat st {};
  bool exists = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    if (no_links) return save_fail(SaveStage::Create, ELOOP);
    // Looks again through the link, so that the checks below judge its target. A dangling link
    // leaves exists false and is handled like a new file.
    exists = ::fstatat(dir_fd, name.c_str(), &st, 0) == 0;
  }
  if (exists && S_ISDIR(st.st_mode)) return save_fail(SaveStage::Create, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) return save_in_place(dir_fd, name, bytes, no_links);
  std::optional<mode_t> keep;
  // Replacing makes a new file, so the old permission bits are carried over. For a new file keep
  // stays empty.
  if (exists) keep = st.st_mode & 07777;
  auto replaced = files::replace_file_at(dir_fd, name, bytes, keep);
  if (replaced) return {};
  const auto& e = replaced.error();
  // The folder refuses new files but the target is there and may itself be writable, so it is
  // overwritten directly. A new file in such a folder just fails.
  if (e.making_temp && e.err == EACCES && exists)
    return save_in_place(dir_fd, name, bytes, no_links);
  return save_fail(e.making_temp || e.renaming ? SaveStage::Create : SaveStage::Write, e.err);
}

std::expected<void, SaveError> save_with(const Saver& save, const std::string& path,
                                         std::string_view bytes) {
  // A non-empty Saver takes over the whole save, and path is then not used.
  if (save) return save(bytes);
  return save_file(path, bytes);
}

}  // namespace doc

namespace {

// Full Unicode lower-casing of the path, used only to test its ending.
std::string lower_case(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

Status route_save_document(const std::string& path, std::string_view content) {
  // The lowered copy serves just for the test, so "Report.PDF" goes to write_pdf under its
  // original spelling. Paths with neither ending are saved with content byte for byte.
  std::string lower = lower_case(path);
  if (lower.size() > 4 && lower.ends_with(".docx")) {
    if (auto written = write_docx(path, content); !written) return fail(std::move(written.error()));
  } else if (lower.size() >= 4 && lower.ends_with(".pdf")) {
    if (auto written = write_pdf(path, content); !written) return fail(std::move(written.error()));
  } else {
    auto saved = doc::save_file(path, content);
    if (!saved) return fail(fmt::format("Error: {}", saved.error().text));
  }
  return {};
}

}  // namespace ombr
