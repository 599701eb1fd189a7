#include "tools/file_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "tools/documents.h"
#include "tools/extract.h"
#include "tools/guard.h"
#include "util/fs.h"
#include "util/utf8.h"
#include "wiki/text.h"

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

constexpr size_t kProbeBytes = 65536;

// True when the bytes are UTF-8 up to a character that the end may have cut.
bool utf8_so_far(std::string_view s) {
  size_t keep = s.size();
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    auto b = static_cast<unsigned char>(s[s.size() - back]);
    if (b >= 0xC0) {
      keep = s.size() - back;
      break;
    }
    if (b < 0x80) break;
  }
  return is_valid_utf8(s.substr(0, keep));
}

}  // namespace

Status read_regular_file_at(int dir_fd, const char* name, std::string& out, bool text_only) {
  int fd = TRY(open_regular_at(dir_fd, name));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(os_error_text(e));
  }
  // Read the size the file has now; files that report no size (as some kernel
  // files do) are read until their end.
  size_t want = static_cast<size_t>(st.st_size);
  bool to_end = want == 0;
  size_t got = 0;
  out.clear();
  for (;;) {
    if (to_end && got == out.size()) want = out.size() + 65536;
    if (!to_end && got == want) break;
    size_t ask = want - got;
    if (text_only && got == 0 && ask > kProbeBytes) {
      ask = kProbeBytes;  // look at the start first, then grow to the full size
      out.resize_and_overwrite(ask, [](char*, size_t n) { return n; });
    } else {
      out.resize_and_overwrite(want, [](char*, size_t n) { return n; });
    }
    ssize_t n = ::read(fd, out.data() + got, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    if (n == 0) break;
    bool first = got == 0;
    got += static_cast<size_t>(n);
    // A large binary file shows itself in its first bytes: no need to hold all
    // of it in memory only to find out.
    if (text_only && first && got >= kProbeBytes && !utf8_so_far({out.data(), got})) {
      ::close(fd);
      return fail("stream did not contain valid UTF-8");
    }
  }
  ::close(fd);
  out.resize(got);
  return {};
}

Result<std::string> read_regular_file(const std::string& path) {
  std::string out;
  TRY_STATUS(read_regular_file_at(AT_FDCWD, path.c_str(), out));
  return out;
}

Result<std::vector<std::pair<std::string, bool>>> list_level(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(os_error_text(errno));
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

namespace {

// Creates the folder and every missing folder above it; an existing folder is
// fine.
Status make_dirs(const std::string& path) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(os_error_text(EEXIST));
  }
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    if (!parent.empty()) TRY_STATUS(make_dirs(parent));
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    int e = errno;
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(os_error_text(e));
  }
  return {};
}

std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string list_files(const json::Value& args, const ToolContext& ctx) {
  std::string path = text_arg(args, "path").value_or(".");
  auto where = guard_path(path, ctx.allowed_dirs);
  if (!where) return where.error();
  auto entries = list_level(*where);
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
  auto where = guard_path(path, ctx.allowed_dirs);
  if (!where) return where.error();
  // A link at the end is written through, as a plain write would: the file to
  // replace is the link's target.
  std::string target = where->empty() ? "" : resolve_path(*where, true).value_or(*where);
  if (auto parent = parent_of(target); !parent.empty()) {
    if (auto made = make_dirs(parent); !made)
      return fmt::format("Error creating directories: {}", made.error());
  }
  // The document writers name the file in their texts; they get the path as
  // sent unless the guard resolved it to somewhere else.
  const std::string& doc_path = ctx.allowed_dirs.empty() ? path : target;
  if (has_ending(path, ".docx")) return write_docx(doc_path, content);
  if (has_ending(path, ".pdf")) return write_pdf(doc_path, content);

  // Replace the whole file at once: a failed write leaves the old contents, never
  // half of the new ones. Keep the permissions of a file that already exists.
  struct stat st {};
  bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) {
    // The new file takes the old one's place by a rename, which would otherwise
    // replace a device or pipe, or a file the user made read-only.
    if (S_ISDIR(st.st_mode))
      return fmt::format("Error writing '{}': {}", path, os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fmt::format("Error writing '{}': not a regular file", path);
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      return fmt::format("Error writing '{}': {}", path, os_error_text(errno));
  }
  int mode = existed ? static_cast<int>(st.st_mode & 07777) : 0666;
  if (auto w = write_file_atomic(target, content, mode); !w)
    return fmt::format("Error writing '{}': {}", path, w.error());
  if (existed) ::chmod(target.c_str(), st.st_mode & 07777);
  return fmt::format("Written {} bytes to '{}'", content.size(), path);
}

std::string get_file_info(const json::Value& args, const ToolContext& ctx) {
  std::string path = text_arg(args, "path").value_or("");
  auto where = guard_path(path, ctx.allowed_dirs);
  if (!where) return where.error();
  struct stat st {};
  if (::stat(where->c_str(), &st) != 0) return fmt::format("Error: {}", os_error_text(errno));
  std::string modified;
  if (st.st_mtim.tv_sec >= 0) modified = std::to_string(st.st_mtim.tv_sec);
  return fmt::format("path: {}\ntype: {}\nsize: {} bytes\nmodified: {}", path,
                     S_ISDIR(st.st_mode) ? "directory" : "file", static_cast<uint64_t>(st.st_size),
                     modified);
}

std::string create_directory(const json::Value& args, const ToolContext& ctx) {
  std::string path = text_arg(args, "path").value_or("");
  auto where = guard_path(path, ctx.allowed_dirs);
  if (!where) return where.error();
  if (auto made = make_dirs(*where); !made) return fmt::format("Error: {}", made.error());
  return fmt::format("Created directory '{}'", path);
}

std::string move_file(const json::Value& args, const ToolContext& ctx) {
  std::string source = text_arg(args, "source").value_or("");
  std::string destination = text_arg(args, "destination").value_or("");
  auto from = guard_path(source, ctx.allowed_dirs, LastLink::Keep);
  if (!from) return from.error();
  auto to = guard_path(destination, ctx.allowed_dirs, LastLink::Keep);
  if (!to) return to.error();
  if (::rename(from->c_str(), to->c_str()) != 0)
    return fmt::format("Error: {}", os_error_text(errno));
  return fmt::format("Moved '{}' \u2192 '{}'", source, destination);
}

std::string delete_file(const json::Value& args, const ToolContext& ctx) {
  std::string path = text_arg(args, "path").value_or("");
  auto where = guard_path(path, ctx.allowed_dirs, LastLink::Keep);
  if (!where) return where.error();
  struct stat st {};
  if (::stat(where->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return "Cannot delete directories with this tool.";
  if (::unlink(where->c_str()) != 0) return fmt::format("Error: {}", os_error_text(errno));
  return fmt::format("Deleted '{}'", path);
}

// --- reading ---

std::string apply_line_range(std::string_view text, uint64_t offset,
                             std::optional<uint64_t> limit) {
  uint64_t first = offset >= 1 ? offset - 1 : 0;
  uint64_t end = UINT64_MAX;
  if (limit) end = (*limit > UINT64_MAX - first) ? UINT64_MAX : first + *limit;
  std::string out;
  uint64_t index = 0;
  size_t pos = 0;
  bool any = false;
  while (pos < text.size() && index < end) {
    size_t nl = text.find('\n', pos);
    size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    size_t stop = nl == std::string_view::npos ? text.size() : nl;
    if (nl != std::string_view::npos && stop > pos && text[stop - 1] == '\r') --stop;
    if (index >= first) {
      if (any) out += '\n';
      out.append(text.substr(pos, stop - pos));
      any = true;
    }
    ++index;
    pos = next;
  }
  if (!any) return "(empty)";
  return out;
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

std::string read_file(const json::Value& args, const ToolContext& ctx) {
  std::string path = text_arg(args, "path").value_or("");
  uint64_t offset = number_arg(args, "offset").value_or(0);
  std::optional<uint64_t> limit = number_arg(args, "limit");
  auto where = guard_path(path, ctx.allowed_dirs);
  if (!where) return where.error();

  std::string lower = text::to_lower(path);
  if (lower.ends_with(".pdf")) {
    auto text = pdf_text(*where);
    if (!text) return fmt::format("Error extracting text from PDF '{}': {}", path, text.error());
    if (trim_white_space(*text).empty())
      return fmt::format(
          "[PDF '{}' contains no extractable text \u2014 likely a scanned/image PDF. Try "
          "describing it with a vision model instead.]",
          path);
    return apply_line_range(*text, offset, limit);
  }
  if (lower.ends_with(".docx")) {
    auto text = docx_text(*where);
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
    return apply_line_range(*text, offset, limit);
  }
  for (auto ending : kImageEndings)
    if (lower.ends_with(ending)) return std::string(kImageNotice);

  auto bytes = read_regular_file(*where);
  if (!bytes) return fmt::format("Error reading '{}': {}", path, bytes.error());
  if (!is_valid_utf8(*bytes)) return std::string(kBinaryNotice);
  return apply_line_range(*bytes, offset, limit);
}

}  // namespace ombr::files
