/*
 * Closes a held descriptor on destruction, and before a move assignment takes over another.
 */
#include "util/fd.h"

#include <unistd.h>

namespace ombr {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace ombr
