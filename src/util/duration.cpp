/*
 * Uses seconds only when nothing is lost: 1500 stays "1500 ms", and zero gives "0 s".
 */
#include "util/duration.h"

#include <fmt/format.h>

namespace ombr {

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

}  // namespace ombr
