#include "wiki/wiki.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "util/dirwalk.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ombr::wiki {
namespace {

std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::string join_absolute(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return path;
  return std::string(buf) + "/" + path;
}

// The path with every link resolved as far as it exists, the components that do
// not exist yet appended as written; a dangling link is followed to its target,
// so a page cannot be created through a link that points out of the wiki.
// nullopt when links loop.
std::optional<std::vector<std::string>> resolve_links(const std::string& path) {
  std::vector<std::string> todo = split_components(absolute(path));
  std::reverse(todo.begin(), todo.end());
  std::vector<std::string> out;
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string comp = std::move(todo.back());
    todo.pop_back();
    if (comp == ".") continue;
    if (comp == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    if (missing) {
      out.push_back(std::move(comp));
      continue;
    }
    std::string cand = join_absolute(out) + (out.empty() ? "" : "/") + comp;
    struct stat st {};
    if (::lstat(cand.c_str(), &st) != 0) {
      missing = true;
      out.push_back(std::move(comp));
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > 40) return std::nullopt;
      char buf[4096];
      ssize_t n = ::readlink(cand.c_str(), buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      std::string target(buf, static_cast<size_t>(n));
      if (target[0] == '/') out.clear();
      auto more = split_components(target);
      for (auto it = more.rbegin(); it != more.rend(); ++it) todo.push_back(*it);
      continue;
    }
    out.push_back(std::move(comp));
  }
  return out;
}

bool starts_with_parts(const std::vector<std::string>& path,
                       const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::vector<std::string> root_parts(const std::string& root) {
  auto r = resolve_links(root);
  return r ? *r : split_components(absolute(root));
}

// Creates the folder and its missing parents, owner-only.
Status make_dirs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(os_error_text(EEXIST));
  }
  size_t i = 0;
  while (true) {
    size_t j = path.find('/', i + 1);
    std::string prefix = path.substr(0, j);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(os_error_text(errno));
    if (j == std::string::npos) break;
    i = j;
  }
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  return {};
}

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads a page as UTF-8 text. Only regular files count: opening a FIFO or a
// device that someone left in the wiki must not hang the tool.
Result<std::string> read_page(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return fail(os_error_text(e));
  }
  ::close(fd);
  return read_file_utf8(path);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Extension as the platform's path rules see it: the text after the last dot of
// the file name, unless that dot is its first character.
std::optional<std::string_view> extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view stem(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

const std::string* string_arg(const json::Value& args, std::string_view key) {
  return args.is_object() ? args.find_string(key) : nullptr;
}

struct PagePath {
  std::string full;      // the root joined with the model's path (".md" added)
  std::string resolved;  // the same with links resolved; file contents go through it
};

Result<PagePath> resolve_page(std::string_view arg) {
  std::string_view rel = trim_white_space(arg);
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  if (rel.empty()) return fail("Path must not be empty.");
  if (rel.find("..") != std::string_view::npos) return fail("Path must not contain '..'.");
  // The system's file calls would silently cut the name at a NUL byte.
  if (rel.find('\0') != std::string_view::npos)
    return fail("Path must not contain a NUL character.");
  std::string outside = fmt::format("Path '{}' is outside the wiki directory.", rel);

  std::string root = wiki_root_dir();
  std::vector<std::string> parts;
  for (auto& p : split_components(rel))
    if (p != ".") parts.push_back(std::move(p));
  // A path of "." and slashes alone names the root itself, which is no page.
  if (parts.empty()) return fail(outside);
  if (!extension(parts.back())) parts.back() += ".md";
  std::string full = root;
  for (const auto& p : parts) full += "/" + p;

  auto target = resolve_links(full);
  if (!target || !starts_with_parts(*target, root_parts(root))) return fail(outside);
  return PagePath{full, join_absolute(*target)};
}

std::string utc_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The page walk: depth first, in directory-listing order. Links are followed
// only while they stay inside the wiki, and each folder is entered once (by
// device and inode), so a link cycle cannot make the walk go on for ever.
class PageWalk {
 public:
  using Visit = std::function<void(const std::string& name, const std::string& path)>;

  PageWalk(const std::string& root, Visit visit)
      : m_root(root), m_root_parts(root_parts(root)), m_visit(std::move(visit)) {}

  void run() {
    struct stat st {};
    if (::stat(m_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    m_seen.first_visit(st);
    walk(m_root, "");
  }

 private:
  void walk(const std::string& dir, const std::string& rel) {
    // Read the whole listing first so that deep trees do not hold one open
    // descriptor per level.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
      }
      ::closedir(d);
    }
    for (const auto& name : names) {
      std::string path = dir + "/" + name;
      std::string sub = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        if (::stat(path.c_str(), &st) != 0) continue;
        auto target = resolve_links(path);
        if (!target || !starts_with_parts(*target, m_root_parts)) continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (!m_seen.first_visit(st)) continue;
        walk(path, sub);
      } else if (S_ISREG(st.st_mode) && extension(name) == "md") {
        m_visit(utf8_lossy(sub), path);
      }
    }
  }

  std::string m_root;
  std::vector<std::string> m_root_parts;
  Visit m_visit;
  SeenFolders m_seen;
};

struct Page {
  std::string name;
  std::string path;
};

std::vector<Page> collect_wiki_pages(const std::string& root) {
  std::vector<Page> pages;
  PageWalk(root, [&](const std::string& name, const std::string& path) {
    pages.push_back({name, path});
  }).run();
  return pages;
}

// The text split at "\n", a "\r" before it removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t i = 0;
  while (true) {
    size_t j = text.find('\n', i);
    std::string_view line =
        text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (j != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return lines;
}

template <class Strings>
std::string join(const Strings& items, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& s : items) {
    if (!first) out += sep;
    out += s;
    first = false;
  }
  return out;
}

// Reads a file at a fixed place under the root (index.md, log.md) only when it
// lies inside the wiki once links are resolved; anything else counts as
// unreadable, as the walk does not see it either.
Result<std::string> read_inside(const std::string& root, const std::string& path) {
  auto target = resolve_links(path);
  if (!target || !starts_with_parts(*target, root_parts(root))) return fail(os_error_text(EACCES));
  return read_page(join_absolute(*target));
}

// Page changes are read-modify-write cycles (append, patch) or replace a file
// that another run may be changing; one lock keeps a chat turn and a scheduled
// job from losing each other's changes.
std::mutex g_change_mutex;

}  // namespace

std::string wiki_root_dir() {
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && xdg[0] == '/')
    base = xdg;
  else if (home && *home)
    base = std::string(home) + "/.local/share";
  else
    base = ".";
  std::string root = base + "/ombrevia/wiki";
  (void)make_dirs(root);
  return root;
}

Result<std::string> resolve_wiki_path(std::string_view path) {
  auto page = TRY(resolve_page(path));
  return page.resolved;
}

void append_wiki_log(std::string_view op, std::string_view path) {
  std::string log = wiki_root_dir() + "/log.md";
  std::string line = fmt::format("## [{}] {} | {}\n", utc_date(), op, path);
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write with O_APPEND: lines from concurrent runs do not interleave.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

std::string wiki_read(const json::Value& args) {
  const std::string* path = string_arg(args, "path");
  if (!path) return "Error: path is required.";
  auto page = resolve_page(*path);
  if (!page) return "Error: " + page.error();
  auto text = read_page(page->resolved);
  if (!text) {
    std::string_view bare = *path;
    while (bare.ends_with(".md")) bare.remove_suffix(3);
    if (bare == "index")
      return "index.md not found — wiki is empty or index hasn't been created yet. Call "
             "wiki_list to see what's stored.";
    return fmt::format("Page '{}' not found. Use wiki_list or wiki_search to find available pages.",
                       *path);
  }
  if (text->empty()) return fmt::format("Page '{}' exists but is empty.", *path);
  return std::move(*text);
}

std::string wiki_write(const json::Value& args) {
  const std::string* path = string_arg(args, "path");
  if (!path) return "Error: path is required.";
  const std::string* content = string_arg(args, "content");
  if (!content) return "Error: content is required.";
  std::lock_guard lock(g_change_mutex);
  auto page = resolve_page(*path);
  if (!page) return "Error: " + page.error();
  if (auto made = make_dirs(parent_of(page->resolved)); !made)
    return "Error creating directory: " + made.error();
  // Written to a temporary file and renamed, so a failure never leaves half a page.
  if (auto w = write_file_atomic(page->resolved, *content); !w)
    return fmt::format("Error writing '{}': {}", *path, w.error());
  append_wiki_log("write", *path);
  return fmt::format("Written {} chars to '{}'.", content->size(), *path);
}

std::string wiki_append(const json::Value& args) {
  const std::string* path = string_arg(args, "path");
  if (!path) return "Error: path is required.";
  const std::string* content = string_arg(args, "content");
  if (!content) return "Error: content is required.";
  std::lock_guard lock(g_change_mutex);
  auto page = resolve_page(*path);
  if (!page) return "Error: " + page.error();
  (void)make_dirs(parent_of(page->resolved));
  std::string current;
  if (auto text = read_page(page->resolved)) {
    current = std::move(*text);
  } else if (exists(page->resolved)) {
    // A page that exists but cannot be read (not UTF-8, no access) would be lost
    // by rewriting it from an empty text: refuse instead.
    return fmt::format("Error appending to '{}': {}", *path, text.error());
  }
  if (!current.empty() && current.back() != '\n') current += '\n';
  current += *content;
  current += '\n';
  if (auto w = write_file_atomic(page->resolved, current); !w)
    return fmt::format("Error appending to '{}': {}", *path, w.error());
  return fmt::format("Appended {} chars to '{}'.", content->size(), *path);
}

std::string wiki_patch(const json::Value& args) {
  const std::string* path = string_arg(args, "path");
  if (!path) return "Error: path is required.";
  const std::string* find = string_arg(args, "find");
  if (!find || find->empty()) return "Error: find is required and must not be empty.";
  const std::string* replace = string_arg(args, "replace");
  std::lock_guard lock(g_change_mutex);
  auto page = resolve_page(*path);
  if (!page) return "Error: " + page.error();
  auto text = read_page(page->resolved);
  if (!text) return fmt::format("Page '{}' not found.", *path);
  size_t at = text->find(*find);
  if (at == std::string::npos)
    return fmt::format("Text not found in '{}'. No changes made.", *path);
  text->replace(at, find->size(), replace ? *replace : std::string());
  if (auto w = write_file_atomic(page->resolved, *text); !w)
    return fmt::format("Error writing '{}': {}", *path, w.error());
  append_wiki_log("patch", *path);
  return fmt::format("Patched '{}': replaced first occurrence.", *path);
}

std::string wiki_delete(const json::Value& args) {
  const std::string* path = string_arg(args, "path");
  if (!path) return "Error: path is required.";
  std::lock_guard lock(g_change_mutex);
  auto page = resolve_page(*path);
  if (!page) return "Error: " + page.error();
  if (!exists(page->full)) return fmt::format("Page '{}' not found.", *path);
  // The entry itself goes: a page that is a link loses the link, not its target.
  if (::unlink(page->full.c_str()) != 0)
    return fmt::format("Error deleting '{}': {}", *path, os_error_text(errno));
  append_wiki_log("delete", *path);
  return fmt::format("Deleted '{}'.", *path);
}

std::string wiki_list() {
  auto pages = collect_wiki_pages(wiki_root_dir());
  if (pages.empty()) return "Wiki is empty. Use wiki_write to create your first page.";
  std::vector<std::string> names;
  for (auto& p : pages) names.push_back(std::move(p.name));
  std::sort(names.begin(), names.end());
  return fmt::format("Wiki pages ({}):\n{}", names.size(), join(names, "\n"));
}

std::string wiki_search(const json::Value& args) {
  const std::string* query = string_arg(args, "query");
  if (!query || trim_white_space(*query).empty()) return "Error: query is required.";
  std::string needle = text::to_lower(*query);
  std::vector<std::string> blocks;
  PageWalk(wiki_root_dir(), [&](const std::string& name, const std::string& path) {
    auto page = read_page(path);
    if (!page) return;
    if (text::to_lower(*page).find(needle) == std::string::npos) return;
    std::vector<std::string> hits;
    for (auto line : split_lines(*page)) {
      if (hits.size() == 3) break;
      if (text::to_lower(line).find(needle) != std::string::npos)
        hits.push_back(fmt::format("  > {}", line));
    }
    blocks.push_back(fmt::format("**{}**\n{}", name, join(hits, "\n")));
  }).run();
  if (blocks.empty()) return fmt::format("No wiki pages match '{}'.", needle);
  return fmt::format("Search results for '{}':\n\n{}", needle, join(blocks, "\n---\n"));
}

std::string wiki_lint() {
  std::string root = wiki_root_dir();
  auto pages = collect_wiki_pages(root);
  if (pages.empty()) return "Wiki is empty — nothing to lint.";

  std::vector<std::string> issues;
  size_t words = 0;
  std::vector<const Page*> content_pages;
  for (const auto& p : pages) {
    size_t n = text::count_words(read_page(p.path).value_or(""));
    words += n;
    if (n == 0) issues.push_back(fmt::format("  • Empty page: {}", p.name));
    if (p.name != "index.md" && p.name != "log.md") content_pages.push_back(&p);
  }

  std::string index_path = root + "/index.md";
  if (exists(index_path)) {
    std::string index = read_inside(root, index_path).value_or("");
    std::vector<std::string> missing;
    for (const Page* p : content_pages) {
      std::string_view file = p->name;
      if (auto slash = file.rfind('/'); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
      if (index.find(p->name) == std::string::npos && index.find(stem(file)) == std::string::npos)
        missing.push_back("      - " + p->name);
    }
    if (!missing.empty())
      issues.push_back(
          fmt::format("  • Pages not in index.md ({}):\n{}", missing.size(), join(missing, "\n")));

    // Each "](" opens a link target that runs to the first ")" before the next "](".
    std::vector<std::string> broken;
    std::string_view rest = index;
    size_t open = rest.find("](");
    while (open != std::string_view::npos) {
      rest.remove_prefix(open + 2);
      size_t next = rest.find("](");
      std::string_view segment = rest.substr(0, next);
      size_t close = segment.find(')');
      if (close != std::string_view::npos) {
        std::string_view target = trim_white_space(segment.substr(0, close));
        if (target.ends_with(".md") && !target.starts_with("http")) {
          std::string joined =
              target.starts_with('/') ? std::string(target) : root + "/" + std::string(target);
          if (!exists(joined)) broken.push_back(fmt::format("      - {}", target));
        }
      }
      open = next;
    }
    if (!broken.empty())
      issues.push_back(
          fmt::format("  • Broken links in index.md ({}):\n{}", broken.size(), join(broken, "\n")));
  } else if (!content_pages.empty()) {
    issues.push_back(
        fmt::format("  • index.md missing — {} pages have no index entry.", content_pages.size()));
  }

  std::string log_line = "log.md: not created yet";
  std::string log_path = root + "/log.md";
  if (exists(log_path)) {
    std::string log = read_inside(root, log_path).value_or("");
    size_t entries = 0;
    std::string_view last;
    for (auto line : split_lines(log))
      if (line.starts_with("## [")) {
        ++entries;
        last = line;
      }
    log_line = fmt::format("log.md: {} entries, last: {}", entries,
                           entries ? std::string(last) : std::string("(none)"));
  }

  std::string header =
      fmt::format("Wiki health check\nPages: {} ({} content + index + log)\nWords: ~{}\n{}",
                  pages.size(), content_pages.size(), words, log_line);
  if (issues.empty()) return header + "\n\nNo issues found.";
  return fmt::format("{}\n\nIssues ({}):\n{}", header, issues.size(), join(issues, "\n"));
}

}  // namespace ombr::wiki
