#include "core/app_state.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/app.h"
#include "json/value.h"
#include "records/sealer.h"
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
    if (auto bytes = read_file_bytes(legacy)) (void)write_file_through_links(current, *bytes);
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

void save_allowed_dirs(App& app) {
  if (app.data_dir_busy) return;  // another process holds the folder
  const std::string& dir = app.data_dir;
  prepare_data_dir(dir);
  std::lock_guard lock(g_allowed_file_mutex);
  // The list is copied under the file mutex, so of two overlapping saves the
  // one that writes last also copied last.
  json::Array arr;
  for (auto& d : app.state.allowed_dirs.copy()) arr.emplace_back(std::move(d));
  (void)write_file_through_links(dir + "/" + kAllowedDirsFile,
                                 json::write_compact(json::Value(std::move(arr))));
}

std::string data_dir_busy_text(const std::string& dir) {
  return fmt::format("the data folder {} is in use by another Ombrevia process", dir);
}

Result<std::unique_ptr<DataDirLock>> DataDirLock::acquire(const std::string& dir) {
  std::string path = dir + "/" + kLockFile;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unique_ptr<DataDirLock>();
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return fail(data_dir_busy_text(dir));
    return std::unique_ptr<DataDirLock>();  // no locking here (e.g. some network folders)
  }
  return std::make_unique<DataDirLock>(fd);
}

DataDirLock::~DataDirLock() {
  ::close(m_fd);
}

void tidy_data_dir(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) &&
      st.st_uid == ::geteuid())
    ::chmod(dir.c_str(), 0700);
  for (const char* name : {kKeyFile, kKeyInStoreFile, kLockFile, kAllowedDirsFile,
                           "scheduled_jobs.json", "job_runs.json"}) {
    std::string path = dir + "/" + name;
    // A link is left alone: where it points is the user's choice.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) &&
        st.st_uid == ::geteuid())
      ::chmod(path.c_str(), 0600);
  }
  remove_stale_temp_files(dir);
  // The wiki's pages are written the same way, in folders of their own.
  std::error_code ec;
  std::filesystem::path wiki = std::filesystem::path(dir) / "wiki";
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(wiki, ec))) return;
  remove_stale_temp_files(wiki.string());
  for (auto it = std::filesystem::recursive_directory_iterator(wiki, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) remove_stale_temp_files(it->path().string());
}

}  // namespace ombr
