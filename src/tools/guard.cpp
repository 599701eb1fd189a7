#include "tools/guard.h"

#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

namespace ombr {
namespace {

using Components = std::vector<std::string>;

// More links than this on one path is a loop (the kernel's own limit is 40).
constexpr int kMaxLinks = 40;

void split_into(std::string_view path, Components& out) {
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
}

std::string join(const Components& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

std::optional<std::string> current_dir() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

// The existing part (resolved, as absolute components) and the missing names
// written below it.
struct Resolution {
  Components existing;
  Components missing;
};

std::optional<Resolution> resolve(std::string_view path, bool follow_last) {
  Resolution r;
  struct Item {
    std::string name;
    bool last;  // the last component of the path as sent
  };
  std::deque<Item> todo;
  {
    Components parts;
    split_into(path, parts);
    for (size_t i = 0; i < parts.size(); ++i) todo.push_back({parts[i], i + 1 == parts.size()});
  }
  if (path.empty() || path[0] != '/') {
    auto cwd = current_dir();
    if (!cwd) return std::nullopt;
    split_into(*cwd, r.existing);  // getcwd is already free of links
  }
  int links = 0;
  std::string buf;
  while (!todo.empty()) {
    Item item = std::move(todo.front());
    todo.pop_front();
    const std::string& c = item.name;
    if (c == ".") continue;
    if (c == "..") {
      if (!r.missing.empty())
        r.missing.pop_back();
      else if (!r.existing.empty())
        r.existing.pop_back();
      continue;
    }
    if (!r.missing.empty()) {
      r.missing.push_back(c);
      continue;
    }
    std::string here = join(r.existing);
    if (here.size() > 1) here += '/';
    here += c;
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) {
      r.missing.push_back(c);
      continue;
    }
    if (!S_ISLNK(st.st_mode) || (item.last && !follow_last)) {
      r.existing.push_back(c);
      continue;
    }
    if (++links > kMaxLinks) return std::nullopt;
    buf.resize(PATH_MAX);
    ssize_t n = ::readlink(here.c_str(), buf.data(), buf.size());
    if (n < 0) {
      r.missing.push_back(c);
      continue;
    }
    buf.resize(static_cast<size_t>(n));
    if (!buf.empty() && buf[0] == '/') r.existing.clear();
    Components target;
    split_into(buf, target);
    for (auto it = target.rbegin(); it != target.rend(); ++it) todo.push_front({*it, false});
  }
  return r;
}

// The path with "." and ".." removed as text, made absolute against the
// current folder.
std::optional<std::string> lexical_absolute(std::string_view path) {
  Components out;
  if (path.empty() || path[0] != '/') {
    auto cwd = current_dir();
    if (!cwd) return std::nullopt;
    split_into(*cwd, out);
  }
  Components parts;
  split_into(path, parts);
  for (auto& c : parts) {
    if (c == ".") continue;
    if (c == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(c));
  }
  return join(out);
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

bool starts_with_parts(const Components& target, const Components& folder) {
  if (folder.size() > target.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i)
    if (folder[i] != target[i]) return false;
  return true;
}

std::string refusal(std::string_view path, const std::vector<std::string>& allowed_dirs) {
  std::string list;
  for (size_t i = 0; i < allowed_dirs.size(); ++i) {
    if (i) list += ", ";
    list += allowed_dirs[i];
  }
  return fmt::format(
      "Access denied: '{}' is outside the allowed folders. You MUST use an absolute path within "
      "one of these allowed folders: {}. Do not use relative paths like '.' or '~'.",
      path, list);
}

bool inside_any(const Components& target, const std::vector<Components>& folders) {
  for (const auto& f : folders)
    if (starts_with_parts(target, f)) return true;
  return false;
}

}  // namespace

std::optional<std::string> resolve_path(std::string_view path, bool follow_last) {
  auto r = resolve(path, follow_last);
  if (!r) return std::nullopt;
  Components all = std::move(r->existing);
  all.insert(all.end(), r->missing.begin(), r->missing.end());
  return join(all);
}

Result<std::string> guard_path(std::string_view path, const std::vector<std::string>& allowed_dirs,
                               LastLink last) {
  // The system calls would stop reading at the NUL and touch a shorter path
  // than the one the model named.
  if (path.find('\0') != std::string_view::npos)
    return fail("Error: file name contained an unexpected NUL byte");
  if (allowed_dirs.empty()) return std::string(path);
  // An empty path names nothing; it never lies inside a folder.
  if (path.empty()) return fail(refusal(path, allowed_dirs));

  std::vector<Components> folders;
  for (const auto& dir : allowed_dirs) {
    // A blank entry would otherwise be a prefix of every path and lift the
    // confinement altogether.
    if (is_blank(dir)) continue;
    Components parts;
    if (char* real = ::realpath(dir.c_str(), nullptr)) {
      split_into(real, parts);
      ::free(real);
    } else if (dir[0] == '/') {
      split_into(dir, parts);
    } else {
      continue;  // a relative folder that does not exist matches no absolute target
    }
    folders.push_back(std::move(parts));
  }

  // Both readings must land inside: the kernel's (links first, then "..") and
  // the textual one (".." first, then links).
  auto physical = resolve(path, true);
  if (!physical || !inside_any(physical->existing, folders))
    return fail(refusal(path, allowed_dirs));
  auto lexical = lexical_absolute(path);
  if (!lexical) return fail(refusal(path, allowed_dirs));
  auto textual = resolve(*lexical, true);
  if (!textual || !inside_any(textual->existing, folders)) return fail(refusal(path, allowed_dirs));

  if (last == LastLink::Follow) {
    Components all = std::move(physical->existing);
    all.insert(all.end(), physical->missing.begin(), physical->missing.end());
    return join(all);
  }
  // The entry itself is what changes, so the folder holding it must be inside.
  auto entry = resolve(path, false);
  if (!entry) return fail(refusal(path, allowed_dirs));
  Components holder = entry->existing;
  if (entry->missing.empty() && !holder.empty()) holder.pop_back();
  if (!inside_any(holder, folders)) return fail(refusal(path, allowed_dirs));
  Components all = std::move(entry->existing);
  all.insert(all.end(), entry->missing.begin(), entry->missing.end());
  return join(all);
}

std::optional<std::string> check_allowed_path(std::string_view path,
                                              const std::vector<std::string>& allowed_dirs) {
  auto r = guard_path(path, allowed_dirs);
  if (r) return std::nullopt;
  return std::move(r.error());
}

}  // namespace ombr
