#pragma once
// Folder walks that follow links must enter each folder once: a link back to a
// folder already walked (or a loop of them) would otherwise repeat the work at
// every level, and a few such links make it exponential.
#include <sys/stat.h>

#include <set>
#include <utility>

namespace ombr {

class SeenFolders {
 public:
  // True the first time a folder (by device and inode) is offered.
  bool first_visit(const struct stat& st) { return m_seen.insert({st.st_dev, st.st_ino}).second; }
  // The same for an open folder; false also when it cannot be examined.
  bool first_visit(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && first_visit(st);
  }

 private:
  std::set<std::pair<dev_t, ino_t>> m_seen;
};

}  // namespace ombr
