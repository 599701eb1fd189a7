#include "tools/file_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/documents.h"
#include "tools/extract.h"
#include "tools/fd_path.h"
#include "tools/guard.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ombr::files {

// --- argument and text helpers ---

std::optional<std::string> text_arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto& obj = args.as_object();
  auto it = obj.find(key);
  if (it == obj.end() || !it->second.is_string()) return std::nullopt;
  return it->second.as_string();
}

std::optional<uint64_t> number_arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto& obj = args.as_object();
  auto it = obj.find(key);
  if (it == obj.end() || !it->second.is_u64()) return std::nullopt;
  return it->second.as_u64();
}

bool has_ending(std::string_view path, std::string_view suffix) {
  return text::to_lower(path).ends_with(suffix);
}

namespace {

std::string errno_text(int e) {
  return os_error_text(e);
}

}  // namespace

Result<Fd> open_regular(const Place& place) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO without a writer.
  auto fd = place.open(O_RDONLY | O_NONBLOCK);
  if (!fd) return fail(errno_text(fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return std::move(*fd);
}

Result<std::vector<std::pair<std::string, bool>>> list_level(int folder_fd) {
  // A descriptor of its own, so that the listing starts at the beginning and
  // the caller's stays open.
  int own = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return fail(errno_text(errno));
  DIR* d = ::fdopendir(own);
  if (!d) {
    int e = errno;
    ::close(own);
    return fail(errno_text(e));
  }
  std::vector<std::pair<std::string, bool>> out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir;
    if (e->d_type != DT_UNKNOWN) {
      is_dir = e->d_type == DT_DIR;
    } else {
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    out.emplace_back(std::string(name), is_dir);
  }
  ::closedir(d);
  return out;
}

std::string list_files(const json::Value& args, const ToolContext& ctx) {
  std::string path = text_arg(args, "path").value_or(".");
  auto place = guard_place(path, ctx.allowed_dirs);
  if (!place) return place.error();
  auto folder = place->open(O_RDONLY | O_DIRECTORY);
  if (!folder) return fmt::format("Error listing '{}': {}", path, errno_text(folder.error()));
  auto entries = list_level(folder->get());
  if (!entries) return fmt::format("Error listing '{}': {}", path, entries.error());
  if (entries->empty()) return "(empty directory)";
  std::vector<std::string> texts;
  texts.reserve(entries->size());
  for (auto& [name, is_dir] : *entries) texts.push_back(utf8_lossy(name) + (is_dir ? "/" : ""));
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += '\n';
    out += texts[i];
  }
  return out;
}

std::string write_file(const json::Value& args, const ToolContext& ctx) {
  std::string path = text_arg(args, "path").value_or("");
  std::string content = text_arg(args, "content").value_or("");
  auto place = guard_place(path, ctx.allowed_dirs);
  if (!place) return place.error();
  bool confined = place->how == Beneath::Confined;
  // Without folders a link at the end is written through, as a plain write
  // would: the file to replace is the link's target. With folders the guard has
  // already led the place to it.
  std::string target = place->rel;
  if (!confined && !path.empty()) target = resolve_path(path, true).value_or(path);
  auto [folder_rel, name] = split_last(target);
  // The allowed folder itself: a folder, which no file can replace.
  if (confined && target.empty()) name.assign(1, '.');

  Fd folder;
  if (confined || !folder_rel.empty()) {
    auto made = make_dirs_below(place->dir(), folder_rel, place->how);
    if (!made) return fmt::format("Error creating directories: {}", errno_text(made.error()));
    folder = std::move(*made);
  }
  int at = folder ? folder.get() : AT_FDCWD;
  if (name.empty()) return fmt::format("Error writing '{}': {}", path, errno_text(ENOENT));

  // The document writers name the file in their texts; they get the path as
  // sent unless the guard resolved it to somewhere else.
  const std::string& doc_path = confined ? place->resolved : path;
  auto save = [&](std::string_view bytes) { return doc::save_file_at(at, name, bytes, confined); };
  if (has_ending(path, ".docx") || has_ending(path, ".pdf")) {
    auto written = has_ending(path, ".docx") ? write_docx(doc_path, content, save)
                                             : write_pdf(doc_path, content, save);
    return written ? std::move(*written) : std::move(written.error());
  }

  // Replace the whole file at once: a failed write leaves the old contents, never
  // half of the new ones. Keep the permissions of a file that already exists.
  struct stat st {};
  bool existed = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && S_ISLNK(st.st_mode)) {
    // A link here now was not here when the guard looked: refuse it rather
    // than follow it anywhere.
    if (confined) return fmt::format("Error writing '{}': {}", path, errno_text(ELOOP));
    existed = ::fstatat(at, name.c_str(), &st, 0) == 0;
  }
  if (existed) {
    // The new file takes the old one's place by a rename, which would otherwise
    // replace a device or pipe, or a file the user made read-only.
    if (S_ISDIR(st.st_mode)) return fmt::format("Error writing '{}': {}", path, errno_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fmt::format("Error writing '{}': not a regular file", path);
    if (::faccessat(at, name.c_str(), W_OK, AT_EACCESS) != 0)
      return fmt::format("Error writing '{}': {}", path, errno_text(errno));
  }
  std::optional<mode_t> keep;
  if (existed) keep = st.st_mode & 07777;
  if (auto w = replace_file_at(at, name, content, keep); !w)
    return fmt::format("Error writing '{}': {}", path, errno_text(w.error().err));
  return fmt::format("Written {} bytes to '{}'", content.size(), path);
}

std::string get_file_info(const json::Value& args, const ToolContext& ctx) {
  std::string path = text_arg(args, "path").value_or("");
  auto place = guard_place(path, ctx.allowed_dirs);
  if (!place) return place.error();
  struct stat st {};
  auto fd = place->open(O_PATH);
  if (!fd) return fmt::format("Error: {}", errno_text(fd.error()));
  if (::fstat(fd->get(), &st) != 0) return fmt::format("Error: {}", errno_text(errno));
  std::string modified;
  if (st.st_mtim.tv_sec >= 0) modified = std::to_string(st.st_mtim.tv_sec);
  return fmt::format("path: {}\ntype: {}\nsize: {} bytes\nmodified: {}", path,
                     S_ISDIR(st.st_mode) ? "directory" : "file", static_cast<uint64_t>(st.st_size),
                     modified);
}

std::string create_directory(const json::Value& args, const ToolContext& ctx) {
  std::string path = text_arg(args, "path").value_or("");
  auto place = guard_place(path, ctx.allowed_dirs);
  if (!place) return place.error();
  if (auto made = make_dirs_below(place->dir(), place->rel, place->how); !made)
    return fmt::format("Error: {}", errno_text(made.error()));
  return fmt::format("Created directory '{}'", path);
}

std::string move_file(const json::Value& args, const ToolContext& ctx) {
  std::string source = text_arg(args, "source").value_or("");
  std::string destination = text_arg(args, "destination").value_or("");
  auto from = guard_place(source, ctx.allowed_dirs, LastLink::Keep);
  if (!from) return from.error();
  auto to = guard_place(destination, ctx.allowed_dirs, LastLink::Keep);
  if (!to) return to.error();
  auto a = from->open_parent();
  if (!a) return fmt::format("Error: {}", errno_text(a.error()));
  auto b = to->open_parent();
  if (!b) return fmt::format("Error: {}", errno_text(b.error()));
  if (::renameat(a->dir(), a->name.c_str(), b->dir(), b->name.c_str()) != 0)
    return fmt::format("Error: {}", errno_text(errno));
  return fmt::format("Moved '{}' \u2192 '{}'", source, destination);
}

std::string delete_file(const json::Value& args, const ToolContext& ctx) {
  std::string path = text_arg(args, "path").value_or("");
  auto place = guard_place(path, ctx.allowed_dirs, LastLink::Keep);
  if (!place) return place.error();
  auto entry = place->open_parent();
  if (!entry) return fmt::format("Error: {}", errno_text(entry.error()));
  struct stat st {};
  if (::fstatat(entry->dir(), entry->name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
    return "Cannot delete directories with this tool.";
  if (::unlinkat(entry->dir(), entry->name.c_str(), 0) != 0)
    return fmt::format("Error: {}", errno_text(errno));
  return fmt::format("Deleted '{}'", path);
}

// --- reading ---

LineWindow::LineWindow(uint64_t offset, std::optional<uint64_t> limit, size_t keep)
    : m_first(offset >= 1 ? offset - 1 : 0), m_keep(keep) {
  if (limit) m_end = (*limit > UINT64_MAX - m_first) ? UINT64_MAX : m_first + *limit;
}

void LineWindow::emit(std::string_view bytes) {
  m_size += bytes.size();
  if (m_head.size() < m_keep) m_head.append(bytes.substr(0, m_keep - m_head.size()));
}

void LineWindow::emit_zeros(uint64_t n) {
  m_size += n;
  if (m_head.size() < m_keep)
    m_head.append(static_cast<size_t>(std::min<uint64_t>(n, m_keep - m_head.size())), '\0');
}

// A line exists once a byte of it, or its line end, has been seen; only then
// does it get the separator before it.
void LineWindow::start_line() {
  if (m_started) return;
  m_started = true;
  m_in_window = m_index >= m_first && m_index < m_end;
  if (m_in_window) {
    if (m_any) emit("\n");
    m_any = true;
  }
}

// Once the kept head is full and every further line is in the window, whole
// lines only add to the length: count them in bulk instead of line by line.
size_t LineWindow::count_whole_lines(std::string_view bytes) {
  if (m_head.size() < m_keep || m_end != UINT64_MAX || m_index < m_first) return 0;
  size_t last = bytes.rfind('\n');
  if (last == std::string_view::npos) return 0;
  std::string_view lines = bytes.substr(0, last + 1);
  uint64_t line_ends = 0, crlf = 0;
  for (const char *p = lines.data(), *end = p + lines.size(); p < end; ++p) {
    p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    ++line_ends;
    crlf += p > lines.data() && p[-1] == '\r';
  }
  // The first line may go on from the last piece: a new one gets its
  // separator, and a carriage return held back is written unless a line feed
  // follows it. Every later line gets its separator.
  uint64_t added = lines.size() - line_ends - crlf + (line_ends - 1);
  if (!m_started && m_any) ++added;
  if (m_cr && lines.front() != '\n') ++added;
  m_size += added;
  m_any = true;
  m_started = false;
  m_cr = false;
  m_index += line_ends;
  return lines.size();
}

void LineWindow::feed(std::string_view bytes) {
  size_t pos = count_whole_lines(bytes);
  while (pos < bytes.size() && m_index < m_end) {
    const void* hit = memchr(bytes.data() + pos, '\n', bytes.size() - pos);
    size_t stop =
        hit ? static_cast<size_t>(static_cast<const char*>(hit) - bytes.data()) : bytes.size();
    std::string_view part = bytes.substr(pos, stop - pos);
    if (!part.empty()) {
      start_line();
      if (m_in_window) {
        // A carriage return is dropped only right before a line feed, so the
        // last one of a piece waits for the next byte.
        if (m_cr) emit("\r");
        m_cr = part.back() == '\r';
        emit(m_cr ? part.substr(0, part.size() - 1) : part);
      }
    }
    if (!hit) break;
    start_line();
    m_cr = false;
    m_started = false;
    ++m_index;
    pos = stop + 1;
  }
}

void LineWindow::feed_zeros(uint64_t n) {
  if (n == 0 || m_index >= m_end) return;
  start_line();
  if (!m_in_window) return;
  if (m_cr) emit("\r");
  m_cr = false;
  emit_zeros(n);
}

void LineWindow::finish() {
  if (m_cr && m_started && m_in_window) emit("\r");
  m_cr = false;
}

std::string apply_line_range(std::string_view text, uint64_t offset,
                             std::optional<uint64_t> limit) {
  LineWindow window(offset, limit, SIZE_MAX);
  window.feed(text);
  window.finish();
  if (window.empty()) return "(empty)";
  return std::move(window).take_head();
}

namespace {

// The length a UTF-8 sequence announces in its first byte; 0 for a byte that
// starts none.
size_t lead_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

void Utf8Check::feed(std::string_view bytes) {
  if (!m_ok) return;
  if (m_carry_len == 0) {
    // Plain ASCII, the common case, eight bytes at a time.
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      uint64_t w;
      memcpy(&w, bytes.data() + i, 8);
      high |= w;
    }
    for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
    if (!(high & 0x8080808080808080ull)) return;
  }
  if (m_carry_len > 0) {
    // Complete the character that the last piece cut.
    size_t need = lead_length(m_carry[0]);
    while (m_carry_len < need && !bytes.empty()) {
      m_carry[m_carry_len++] = static_cast<unsigned char>(bytes.front());
      bytes.remove_prefix(1);
    }
    if (m_carry_len < need) return;
    m_ok = is_valid_utf8({reinterpret_cast<const char*>(m_carry), m_carry_len});
    m_carry_len = 0;
    if (!m_ok) return;
  }
  // Hold back a character that this piece cuts at its end.
  size_t keep = bytes.size();
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (b >= 0xC0) {
      if (lead_length(b) > back) keep = bytes.size() - back;
      break;
    }
    if (b < 0x80) break;
  }
  m_ok = is_valid_utf8(bytes.substr(0, keep));
  for (size_t i = keep; i < bytes.size(); ++i)
    m_carry[m_carry_len++] = static_cast<unsigned char>(bytes[i]);
}

bool Utf8Check::finish() {
  if (m_carry_len > 0) m_ok = false;  // the file ended inside a character
  return m_ok;
}

namespace {

constexpr std::string_view kImageEndings[] = {".jpg", ".jpeg", ".png",  ".gif", ".webp",
                                              ".bmp", ".tiff", ".heic", ".avif"};

constexpr std::string_view kImageNotice =
    "[Image file \u2014 cannot read as text. To describe or analyse this image you must ask the "
    "user to attach it via the paperclip button and send it to you directly. Do NOT call "
    "read_file on image files.]";

constexpr std::string_view kBinaryNotice =
    "[Binary file \u2014 cannot read as text. Use get_file_info to inspect metadata.]";

}  // namespace

namespace {

constexpr size_t kReadChunk = 1 << 20;

// Reads the open text file through the line window, a chunk at a time: the
// UTF-8 check runs as it goes and stops at the first bad byte, and the holes of
// a sparse file are taken as the zero bytes they read as, without reading them.
// Answers false for a file that is not UTF-8.
Result<bool> stream_text(int fd, LineWindow& window) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  Utf8Check check;
  auto zeros = [&](uint64_t n) {
    if (n == 0) return;
    check.feed(std::string_view("\0", 1));  // the rest are ASCII like the first
    window.feed_zeros(n);
  };
  std::string buf;
  buf.resize_and_overwrite(kReadChunk, [](char*, size_t n) { return n; });
  // Files that report no size (as some kernel files do) are read to their end.
  bool seek = st.st_size > 0;
  off_t pos = 0, data_end = -1;
  for (;;) {
    if (seek && data_end <= pos) {
      off_t data = ::lseek(fd, pos, SEEK_DATA);
      if (data < 0 && errno == ENXIO) {  // a hole up to the end
        off_t size = ::lseek(fd, 0, SEEK_END);
        if (size > pos) zeros(static_cast<uint64_t>(size - pos));
        break;
      }
      off_t hole = data < 0 ? -1 : ::lseek(fd, data, SEEK_HOLE);
      if (data < 0 || hole <= data || ::lseek(fd, data, SEEK_SET) != data) {
        seek = false;  // no hole finding here: read every byte
        if (::lseek(fd, pos, SEEK_SET) != pos) return fail(errno_text(errno));
      } else {
        zeros(static_cast<uint64_t>(data - pos));
        pos = data;
        data_end = hole;
      }
    }
    size_t ask = kReadChunk;
    if (seek) ask = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(ask), data_end - pos));
    ssize_t n = ::read(fd, buf.data(), ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    std::string_view piece(buf.data(), static_cast<size_t>(n));
    check.feed(piece);
    if (!check.ok()) return false;
    window.feed(piece);
    pos += n;
  }
  return check.finish();
}

}  // namespace

std::string read_file(const json::Value& args, const ToolContext& ctx) {
  std::string path = text_arg(args, "path").value_or("");
  uint64_t offset = number_arg(args, "offset").value_or(0);
  std::optional<uint64_t> limit = number_arg(args, "limit");
  auto place = guard_place(path, ctx.allowed_dirs);
  if (!place) return place.error();

  // The whole result, cut as every long tool result is (this tool cuts its own,
  // as it never holds a large file whole).
  auto windowed = [&](std::string_view text) {
    std::string lines = apply_line_range(text, offset, limit);
    return cut_result_text(lines, lines.size());
  };
  std::string lower = text::to_lower(path);
  if (lower.ends_with(".pdf")) {
    auto fd = open_regular(*place);
    if (!fd) return fmt::format("Error extracting text from PDF '{}': {}", path, fd.error());
    auto text = pdf_text_fd(fd->get(), extract_limits(ctx.app));
    if (!text) return fmt::format("Error extracting text from PDF '{}': {}", path, text.error());
    if (trim_white_space(*text).empty())
      return fmt::format(
          "[PDF '{}' contains no extractable text \u2014 likely a scanned/image PDF. Try "
          "describing it with a vision model instead.]",
          path);
    return windowed(*text);
  }
  if (lower.ends_with(".docx")) {
    auto fd = open_regular(*place);
    if (!fd) return fmt::format("Error opening '{}': {}", path, fd.error());
    auto text = docx_text_fd(fd->get(), extract_limits(ctx.app));
    if (!text) {
      switch (text.error().kind) {
        case DocxError::Open:
          return fmt::format("Error opening '{}': {}", path, text.error().detail);
        case DocxError::Archive:
          return fmt::format("Error reading DOCX '{}': {}", path, text.error().detail);
        case DocxError::MissingDocument:
          return fmt::format("Invalid DOCX: missing document.xml in '{}'", path);
        case DocxError::Decode:
          return fmt::format("Could not decode word/document.xml in '{}'", path);
      }
    }
    if (trim_white_space(*text).empty())
      return fmt::format("[DOCX '{}' contains no extractable text]", path);
    return windowed(*text);
  }
  for (auto ending : kImageEndings)
    if (lower.ends_with(ending)) return std::string(kImageNotice);

  auto fd = open_regular(*place);
  if (!fd) return fmt::format("Error reading '{}': {}", path, fd.error());
  // Only the head of the window is kept; its full length is counted.
  LineWindow window(offset, limit, kToolResultLimit + 4);
  auto text = stream_text(fd->get(), window);
  if (!text) return fmt::format("Error reading '{}': {}", path, text.error());
  if (!*text) return std::string(kBinaryNotice);
  window.finish();
  if (window.empty()) return "(empty)";
  return cut_result_text(window.head(), window.size());
}

}  // namespace ombr::files
