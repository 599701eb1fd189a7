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
#include <random>

#include "util/fs.h"
#include "util/utf8.h"

namespace ombr {
namespace doc {

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    utf8_next(s, i);
    ++n;
  }
  return n;
}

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
std::expected<void, SaveError> save_in_place(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return save_fail(SaveStage::Create, errno);
  if (!write_all(fd, bytes)) {
    int e = errno;
    ::close(fd);
    return save_fail(SaveStage::Write, e);
  }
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
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // Replace the file the link points at, not the link itself.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
      exists = ::lstat(path.c_str(), &st) == 0;
    } else {
      exists = false;  // dangling: the rename below puts a file in its place
    }
  }
  if (exists && S_ISDIR(st.st_mode)) return save_fail(SaveStage::Create, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) return save_in_place(path, bytes);

  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // The name is cut so that a target name near the length limit still has
    // room for the temporary file's.
    tmp = fmt::format("{}/.{}.tmp-{:016x}", dir, base.substr(0, 200), rng());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int e = errno;
    if (e == EACCES && exists) return save_in_place(path, bytes);
    return save_fail(SaveStage::Create, e);
  }
  auto abandon = [&](SaveStage stage, int e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return save_fail(stage, e);
  };
  if (exists) ::fchmod(fd, st.st_mode & 07777);
  if (!write_all(fd, bytes)) return abandon(SaveStage::Write, errno);
  if (::fsync(fd) != 0) return abandon(SaveStage::Write, errno);
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return abandon(SaveStage::Write, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(SaveStage::Create, errno);
  return {};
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
  std::string lower = lower_case(path);
  std::string outcome;
  if (lower.size() > 4 && lower.ends_with(".docx")) {
    outcome = write_docx(path, content);
  } else if (lower.size() >= 4 && lower.ends_with(".pdf")) {
    outcome = write_pdf(path, content);
  } else {
    auto saved = doc::save_file(path, content);
    if (saved) return {};
    outcome = fmt::format("Error: {}", saved.error().text);
  }
  if (outcome.starts_with("Error")) return fail(std::move(outcome));
  return {};
}

}  // namespace ombr
