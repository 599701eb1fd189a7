#include "tools/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

#include "core/app.h"
#include "tools/file_tools.h"
#include "tools/guard.h"
#include "util/dirwalk.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ombr::files {

bool glob_match(std::string_view pattern, std::string_view name) {
  size_t i = 0, j = 0;
  size_t star = std::string_view::npos, mark = 0;
  while (j < name.size()) {
    if (i < pattern.size() && (pattern[i] == '?' || pattern[i] == name[j])) {
      ++i;
      ++j;
    } else if (i < pattern.size() && pattern[i] == '*') {
      star = i;
      mark = j;
      ++i;
    } else if (star == std::string_view::npos) {
      return false;
    } else {
      ++mark;
      j = mark;
      i = star + 1;
    }
  }
  while (i < pattern.size() && pattern[i] == '*') ++i;
  return i == pattern.size();
}

namespace {

std::string join_path(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

struct Entry {
  int dir_fd = -1;            // the open folder holding the entry
  const char* raw = nullptr;  // its name as the file system gives it
  std::string fs_path;        // where it is (below the guard's resolved folder)
  std::string shown_path;     // the folder argument as sent joined with the names
  std::string name;           // the name as text
  bool is_dir = false;        // names a folder, links followed
  bool is_link = false;       // its own type is a symbolic link
  bool refused_link = false;  // a link the guard refused: neither read nor followed
  // With allowed folders set, where the guard let an allowed link lead; the
  // link's target is reached only through it.
  std::optional<Place> link;
};

// Opens what the entry names as a regular file for reading.
Result<Fd> open_entry_file(const Entry& e) {
  if (e.link) return open_regular(*e.link);
  // An entry that is no link now must not turn into one behind our back.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (e.is_link ? 0 : O_NOFOLLOW);
  int fd = ::openat(e.dir_fd, e.raw, flags);
  if (fd < 0) return fail(os_error_text(errno));
  Fd held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
  return held;
}

// The metadata of what the entry names, links followed.
bool stat_entry(const Entry& e, struct stat& st) {
  if (e.link) {
    auto fd = e.link->open(O_PATH);
    return fd && ::fstat(fd->get(), &st) == 0;
  }
  return ::fstatat(e.dir_fd, e.raw, &st, e.is_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// Depth-first walk in the file system's own order. `visit` does the tool's work
// on one entry and answers false to end the whole walk. Folders are opened
// relative to their parent, so the kernel never walks the whole path again, and
// each folder is entered once, however many links lead to it.
class Walker {
 public:
  Walker(const ToolContext& ctx, int last_level, std::function<bool(const Entry&)> visit)
      : m_ctx(ctx), m_last_level(last_level), m_visit(std::move(visit)) {}

  void walk(const Place& place, const std::string& shown_dir) {
    auto fd = place.open(O_RDONLY | O_DIRECTORY);
    if (!fd || !m_seen.first_visit(fd->get())) return;
    walk_fd(std::move(*fd), place.resolved, shown_dir, 0);
  }

 private:
  // Opens the folder an entry names for listing, or nothing.
  Fd open_folder(const Entry& e) {
    if (e.link) {
      auto fd = e.link->open(O_RDONLY | O_DIRECTORY);
      return fd ? std::move(*fd) : Fd();
    }
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (e.is_link ? 0 : O_NOFOLLOW);
    return Fd(::openat(e.dir_fd, e.raw, flags));
  }

  // Returns false once the visitor asked to stop.
  bool walk_fd(Fd folder, const std::string& fs_dir, const std::string& shown_dir, int level) {
    if (level > m_last_level) return true;
    DIR* d = ::fdopendir(folder.get());
    if (!d) return true;
    int fd = folder.release();
    bool go_on = true;
    while (go_on) {
      dirent* e = ::readdir(d);
      if (!e) break;
      std::string_view raw = e->d_name;
      if (raw == "." || raw == "..") continue;
      Entry entry;
      entry.dir_fd = fd;
      entry.raw = e->d_name;
      entry.name = utf8_lossy(raw);
      entry.fs_path = join_path(fs_dir, raw);
      entry.shown_path = join_path(shown_dir, entry.name);
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_DIR) {
        entry.is_dir = true;
      } else if (type == DT_LNK) {
        entry.is_link = true;
        if (!m_ctx.allowed_dirs.empty()) {
          auto place = guard_place(entry.fs_path, m_ctx.allowed_dirs);
          if (place)
            entry.link = std::move(*place);
          else
            entry.refused_link = true;
        }
        struct stat st {};
        entry.is_dir = !entry.refused_link && stat_entry(entry, st) && S_ISDIR(st.st_mode);
      }
      go_on = m_visit(entry);
      if (go_on && entry.is_dir && level < m_last_level) {
        Fd sub = open_folder(entry);
        if (sub && m_seen.first_visit(sub.get()))
          go_on = walk_fd(std::move(sub), entry.fs_path, entry.shown_path, level + 1);
      }
    }
    ::closedir(d);
    return go_on;
  }

  const ToolContext& m_ctx;
  int m_last_level;
  std::function<bool(const Entry&)> m_visit;
  SeenFolders m_seen;
};

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

constexpr size_t kMaxMatches = 50;

// Files are searched a block of whole lines at a time, read in pieces of this
// size; a line longer than kMaxLineBytes makes the file count as one that
// cannot be read as text, so no file is ever held whole.
constexpr size_t kReadPiece = 1u << 20;
constexpr size_t kMaxLineBytes = 16u << 20;

// The block being searched and its case-folded copy, reused from file to file.
thread_local std::string t_text;
thread_local std::string t_folded;
constexpr size_t kKeptBufferBytes = 4u << 20;

bool all_ascii(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) return false;
    p += 8;
    n -= 8;
  }
  while (n--)
    if (static_cast<unsigned char>(*p++) & 0x80) return false;
  return true;
}

// Appends "{path}:{line}: {trimmed line}" for each line of `text` whose
// lower-cased form holds `query` (already lower-cased), until `out` holds
// kMaxMatches entries. The first line of `text` has the number `first_line`.
void match_lines(std::string_view text, bool text_ascii, const std::string& query,
                 const std::string& shown, std::vector<std::string>& out, uint64_t first_line) {
  auto add = [&](uint64_t number, std::string_view line) {
    out.push_back(fmt::format("{}:{}: {}", shown, number, trim_white_space(line)));
    return out.size() < kMaxMatches;
  };
  // A line never holds a line feed, so such a query matches nothing.
  if (query.find('\n') != std::string::npos) return;
  bool query_ascii = all_ascii(query);

  if (!query.empty() && query_ascii && text_ascii) {
    // Plain ASCII on both sides: fold the whole file once and let memmem find
    // the candidates; only lines with a hit are looked at.
    std::string& folded = t_folded;
    folded.resize_and_overwrite(text.size(), [&](char* out, size_t n) {
      const auto* in = reinterpret_cast<const unsigned char*>(text.data());
      for (size_t i = 0; i < n; ++i)  // branch-free, so the compiler can vectorise it
        out[i] = static_cast<char>(in[i] + ((static_cast<unsigned char>(in[i] - 'A') < 26) << 5));
      return n;
    });
    size_t pos = 0, counted = 0;
    uint64_t number = first_line;
    while (pos < folded.size()) {
      const void* hit =
          memmem(folded.data() + pos, folded.size() - pos, query.data(), query.size());
      if (!hit) return;
      size_t at = static_cast<const char*>(hit) - folded.data();
      size_t start = text.rfind('\n', at);
      start = start == std::string_view::npos ? 0 : start + 1;
      size_t nl = text.find('\n', at);
      size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
      size_t end = nl == std::string_view::npos ? text.size() : nl;
      if (nl != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
      if (at + query.size() <= end) {
        number += std::count(text.begin() + counted, text.begin() + start, '\n');
        counted = start;
        if (!add(number, text.substr(start, end - start))) return;
      }
      pos = next;
    }
    return;
  }

  size_t pos = 0;
  uint64_t number = first_line - 1;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (nl != std::string_view::npos && end > pos && text[end - 1] == '\r') --end;
    std::string_view line = text.substr(pos, end - pos);
    ++number;
    pos = next;
    bool hit;
    if (query.empty())
      hit = true;
    else if (all_ascii(line))
      // Lower-casing ASCII gives ASCII, which cannot hold a non-ASCII query.
      hit = query_ascii && text::to_lower(line).find(query) != std::string::npos;
    else
      hit = text::to_lower(line).find(query) != std::string::npos;
    if (hit && !add(number, line)) return;
  }
}

// Searches one open file a block of whole lines at a time. Blocks end after a
// line feed, which no UTF-8 sequence holds, so checking each block checks the
// whole file. Gives false, with this file's matches taken back, for a file that
// is not UTF-8 (also when that shows only after its 50th match), has a line
// longer than kMaxLineBytes, or cannot be read: such files are passed over.
bool search_file(int fd, const std::string& query, const std::string& shown,
                 std::vector<std::string>& out) {
  const size_t first = out.size();
  auto pass_over = [&] {
    out.resize(first);
    return false;
  };
  std::string& buf = t_text;
  buf.clear();
  // The size the file has now is read (no second call to learn that it ends);
  // files that report no size (as some kernel files do) are read to their end.
  struct stat st {};
  const uint64_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
  uint64_t got = 0;
  uint64_t line = 1;  // the number of the block's first line
  for (;;) {
    const size_t had = buf.size();
    buf.resize_and_overwrite(had + kReadPiece, [](char*, size_t n) { return n; });
    ssize_t n = ::read(fd, buf.data() + had, kReadPiece);
    if (n < 0) {
      buf.resize(had);
      if (errno == EINTR) continue;
      return pass_over();
    }
    buf.resize(had + static_cast<size_t>(n));
    got += static_cast<uint64_t>(n);
    const bool at_end = n == 0 || (size != 0 && got >= size);
    size_t end = buf.size();
    if (!at_end) {
      // Up to the last line feed; only the new bytes can hold one.
      const void* nl = memrchr(buf.data() + had, '\n', static_cast<size_t>(n));
      if (!nl) {
        if (buf.size() > kMaxLineBytes) return pass_over();
        continue;
      }
      end = static_cast<size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
    }
    std::string_view block(buf.data(), end);
    const bool ascii = all_ascii(block);
    if (!ascii && !is_valid_utf8(block)) return pass_over();
    if (out.size() < kMaxMatches) {
      match_lines(block, ascii, query, shown, out, line);
      line += static_cast<uint64_t>(std::count(block.begin(), block.end(), '\n'));
    }
    if (at_end) return true;
    buf.erase(0, end);
  }
}

}  // namespace

std::string search_files(const json::Value& args, const ToolContext& ctx) {
  std::string pattern = text_arg(args, "pattern").value_or("*");
  std::string directory = text_arg(args, "directory").value_or(".");
  auto place = guard_place(directory, ctx.allowed_dirs);
  if (!place) return place.error();
  std::vector<std::string> found;
  Walker walker(ctx, 10, [&](const Entry& e) {
    if (glob_match(pattern, e.name)) found.push_back(e.shown_path);
    return true;
  });
  walker.walk(*place, directory);
  if (found.empty()) return fmt::format("No files matching '{}' found in '{}'", pattern, directory);
  return join_lines(found);
}

std::string search_in_files(const json::Value& args, const ToolContext& ctx) {
  std::string query = text::to_lower(text_arg(args, "query").value_or(""));
  std::string directory = text_arg(args, "directory").value_or(".");
  std::optional<std::string> file_pattern = text_arg(args, "file_pattern");
  auto place = guard_place(directory, ctx.allowed_dirs);
  if (!place) return place.error();
  std::vector<std::string> found;
  Walker walker(ctx, 8, [&](const Entry& e) {
    if (e.is_dir || e.refused_link) return true;
    if (file_pattern && !glob_match(*file_pattern, e.name)) return true;
    auto file = open_entry_file(e);
    if (!file) return true;
    search_file(file->get(), query, e.shown_path, found);
    return found.size() < kMaxMatches;
  });
  walker.walk(*place, directory);
  // Keep the buffers for the next search, unless a big file blew them up.
  for (auto* buffer : {&t_text, &t_folded})
    if (buffer->capacity() > kKeptBufferBytes) std::string().swap(*buffer);
  if (found.empty()) return fmt::format("No matches for '{}' found in '{}'", query, directory);
  return join_lines(found);
}

std::string find_old_files_at(const json::Value& args, const ToolContext& ctx, int64_t now_secs) {
  std::string directory = text_arg(args, "directory").value_or(".");
  uint64_t days = number_arg(args, "older_than_days").value_or(30);
  std::optional<std::string> pattern = text_arg(args, "pattern");
  auto place = guard_place(directory, ctx.allowed_dirs);
  if (!place) return place.error();
  // A threshold beyond 64 bits of seconds is older than anything can be.
  uint64_t threshold = days > UINT64_MAX / 86400 ? UINT64_MAX : days * 86400;
  uint64_t now = now_secs < 0 ? 0 : static_cast<uint64_t>(now_secs);
  std::vector<std::string> found;
  Walker walker(ctx, 6, [&](const Entry& e) {
    if (e.is_dir || e.refused_link) return true;
    if (pattern && !glob_match(*pattern, e.name)) return true;
    struct stat st {};
    if (!stat_entry(e, st) || st.st_mtim.tv_sec < 0) return true;
    uint64_t mtime = static_cast<uint64_t>(st.st_mtim.tv_sec);
    uint64_t age = mtime > now ? 0 : now - mtime;
    if (age > threshold)
      found.push_back(fmt::format("{} ({} days old)", e.shown_path, age / 86400));
    return true;
  });
  walker.walk(*place, directory);
  if (found.empty())
    return fmt::format("No files older than {} days found in '{}'", days, directory);
  return join_lines(found);
}

std::string find_old_files(const json::Value& args, const ToolContext& ctx) {
  int64_t now = ctx.app ? ctx.app->clock.now_utc().secs : static_cast<int64_t>(::time(nullptr));
  return find_old_files_at(args, ctx, now);
}

namespace {

void render_tree(int folder, uint64_t level, uint64_t max_depth, const std::string& prefix,
                 std::vector<std::string>& lines, SeenFolders& seen) {
  if (level > max_depth) return;
  auto entries = list_level(folder);
  if (!entries) return;
  struct Item {
    std::string raw, name;
    bool is_dir;
  };
  std::vector<Item> items;
  items.reserve(entries->size());
  for (auto& [raw, is_dir] : *entries) {
    std::string name = utf8_lossy(raw);
    items.push_back({std::move(raw), std::move(name), is_dir});
  }
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  for (size_t i = 0; i < items.size(); ++i) {
    bool last = i + 1 == items.size();
    const auto& it = items[i];
    lines.push_back(prefix + (last ? "\u2514\u2500\u2500 " : "\u251C\u2500\u2500 ") + it.name +
                    (it.is_dir ? "/" : ""));
    if (!it.is_dir || level >= max_depth) continue;
    // Only real folders are entered (a link is shown, never followed), and each
    // once: a folder mounted inside itself must not repeat.
    Fd sub(::openat(folder, it.raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub && seen.first_visit(sub.get()))
      render_tree(sub.get(), level + 1, max_depth, prefix + (last ? "    " : "\u2502   "), lines,
                  seen);
  }
}

}  // namespace

std::string list_directory_tree(const json::Value& args, const ToolContext& ctx) {
  std::string path = text_arg(args, "path").value_or(".");
  uint64_t max_depth = std::min<uint64_t>(number_arg(args, "max_depth").value_or(3), 6);
  auto place = guard_place(path, ctx.allowed_dirs);
  if (!place) return place.error();
  std::vector<std::string> lines;
  auto root = place->open(O_RDONLY | O_DIRECTORY);
  SeenFolders seen;
  if (root && seen.first_visit(root->get()))
    render_tree(root->get(), 0, max_depth, "", lines, seen);
  return join_lines(lines);
}

}  // namespace ombr::files
