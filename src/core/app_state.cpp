#include "core/app_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "json/value.h"
#include "util/fs.h"

namespace ombr {

namespace {

constexpr const char* kDirName = "ombrevia";
constexpr const char* kLegacyDirName = "mo-rivet-plume";
constexpr const char* kAllowedDirsFile = "allowed_dirs.json";

// Orders every write of allowed_dirs.json, including the legacy copy, so that a
// copy decided on a stale check cannot land over a newer save.
std::mutex g_allowed_file_mutex;

std::string parent_of(const std::string& dir) {
  auto slash = dir.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return dir.substr(0, slash);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// mkdir -p; every folder made here is owner-only, since the data folder holds
// credentials (sealed) and the user's job history.
void make_dirs(const std::string& dir) {
  if (dir.empty()) return;
  for (size_t pos = 1;; ++pos) {
    pos = dir.find('/', pos);
    std::string prefix = pos == std::string::npos ? dir : dir.substr(0, pos);
    if (!prefix.empty()) ::mkdir(prefix.c_str(), 0700);
    if (pos == std::string::npos) break;
  }
}

}  // namespace

std::string data_dir_path(const char* xdg_data_home, const char* home) {
  if (xdg_data_home && xdg_data_home[0] == '/') return std::string(xdg_data_home) + "/" + kDirName;
  if (home && home[0] != '\0') return std::string(home) + "/.local/share/" + kDirName;
  return kDirName;  // relative: `ombrevia` under the current folder
}

std::string data_dir_path_from_env() {
  return data_dir_path(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

const std::string& prepare_data_dir(const std::string& dir) {
  make_dirs(dir);
  std::string legacy = parent_of(dir) + "/" + kLegacyDirName + "/" + kAllowedDirsFile;
  std::string current = dir + "/" + kAllowedDirsFile;
  std::lock_guard lock(g_allowed_file_mutex);
  if (!exists(current) && exists(legacy)) {
    if (auto bytes = read_file_bytes(legacy)) (void)write_file_atomic(current, *bytes);
  }
  return dir;
}

std::vector<std::string> load_allowed_dirs(const std::string& dir) {
  auto text = read_file_utf8(dir + "/" + kAllowedDirsFile);
  if (!text) return {};
  auto value = json::parse(*text);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> dirs;
  for (const auto& v : value->as_array()) {
    if (!v.is_string()) return {};  // one bad entry rejects the whole list
    dirs.push_back(v.as_string());
  }
  return dirs;
}

void save_allowed_dirs(AppState& state, const std::string& dir) {
  prepare_data_dir(dir);
  std::lock_guard lock(g_allowed_file_mutex);
  // The list is copied under the file mutex, so of two overlapping saves the
  // one that writes last also copied last.
  json::Array arr;
  for (auto& d : state.allowed_dirs.copy()) arr.emplace_back(std::move(d));
  (void)write_file_atomic(dir + "/" + kAllowedDirsFile,
                          json::write_compact(json::Value(std::move(arr))));
}

}  // namespace ombr
