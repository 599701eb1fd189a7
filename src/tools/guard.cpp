#include "tools/guard.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "tools/fd_path.h"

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

// The first folder that holds the target, or nothing.
const Components* holding_folder(const Components& target, const std::vector<Components>& folders) {
  for (const auto& f : folders)
    if (starts_with_parts(target, f)) return &f;
  return nullptr;
}

bool inside_any(const Components& target, const std::vector<Components>& folders) {
  return holding_folder(target, folders) != nullptr;
}

// What the guard decided for an allowed path: where it leads, as absolute
// components, and how many of the first ones name the allowed folder it lies in
// (none when no folders are set).
struct Decision {
  Components target;
  size_t folder_parts = 0;
  bool confined = false;
};

Result<Decision> decide(std::string_view path, const std::vector<std::string>& allowed_dirs,
                        LastLink last) {
  // The system calls would stop reading at the NUL and touch a shorter path
  // than the one the model named.
  if (path.find('\0') != std::string_view::npos)
    return fail("Error: file name contained an unexpected NUL byte");
  if (allowed_dirs.empty()) return Decision{};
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
  if (!physical) return fail(refusal(path, allowed_dirs));
  const Components* folder = holding_folder(physical->existing, folders);
  if (!folder) return fail(refusal(path, allowed_dirs));
  auto lexical = lexical_absolute(path);
  if (!lexical) return fail(refusal(path, allowed_dirs));
  auto textual = resolve(*lexical, true);
  if (!textual || !inside_any(textual->existing, folders)) return fail(refusal(path, allowed_dirs));

  Decision d;
  d.confined = true;
  if (last == LastLink::Follow) {
    d.target = std::move(physical->existing);
    d.target.insert(d.target.end(), physical->missing.begin(), physical->missing.end());
    d.folder_parts = folder->size();
    return d;
  }
  // The entry itself is what changes, so the folder holding it must be inside.
  auto entry = resolve(path, false);
  if (!entry) return fail(refusal(path, allowed_dirs));
  Components holder = entry->existing;
  if (entry->missing.empty() && !holder.empty()) holder.pop_back();
  folder = holding_folder(holder, folders);
  if (!folder) return fail(refusal(path, allowed_dirs));
  d.target = std::move(entry->existing);
  d.target.insert(d.target.end(), entry->missing.begin(), entry->missing.end());
  d.folder_parts = folder->size();
  return d;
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
  auto d = TRY(decide(path, allowed_dirs, last));
  if (!d.confined) return std::string(path);
  return join(d.target);
}

Result<Place> guard_place(std::string_view path, const std::vector<std::string>& allowed_dirs,
                          LastLink last) {
  auto d = TRY(decide(path, allowed_dirs, last));
  Place place;
  if (!d.confined) {
    place.rel = path;
    place.resolved = path;
    return place;
  }
  // Open the allowed folder by the very text the target was compared with, with
  // no link on the way; everything after this is reached through it.
  Components folder(d.target.begin(), d.target.begin() + static_cast<long>(d.folder_parts));
  std::string folder_rel = join(folder).substr(1);
  int slash = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (slash < 0) return fail(refusal(path, allowed_dirs));
  Fd top(slash);
  auto root = files::open_below(top.get(), folder_rel, O_PATH | O_DIRECTORY);
  if (!root) return fail(refusal(path, allowed_dirs));
  place.root = std::move(*root);
  place.how = files::Beneath::Confined;
  place.resolved = join(d.target);
  for (size_t i = d.folder_parts; i < d.target.size(); ++i) {
    if (!place.rel.empty()) place.rel += '/';
    place.rel += d.target[i];
  }
  return place;
}

std::expected<Fd, int> Place::open(int flags, mode_t mode) const {
  return files::open_below(dir(), rel, flags, how, mode);
}

std::expected<Place::Entry, int> Place::open_parent() const {
  Entry e;
  if (how == files::Beneath::Free) {
    e.name = rel;  // the path as sent, from the current folder
    return e;
  }
  auto [folder, name] = files::split_last(rel);
  auto opened = files::open_below(dir(), folder, O_PATH | O_DIRECTORY, how);
  if (!opened) return std::unexpected(opened.error());
  e.folder = std::move(*opened);
  e.name = std::move(name);
  return e;
}

std::optional<std::string> check_allowed_path(std::string_view path,
                                              const std::vector<std::string>& allowed_dirs) {
  auto r = guard_path(path, allowed_dirs);
  if (r) return std::nullopt;
  return std::move(r.error());
}

}  // namespace ombr
