/*
 * Spreads one nanosecond reading over the groups of an identifier, so equal readings give equal
 * identifiers.
 */
#include "util/clock_id.h"

#include <chrono>

#include <fmt/format.h>

namespace ombr {

std::string clock_id_from_nanos(uint32_t n) {
  uint64_t e = static_cast<uint64_t>(n) * 16777619ull;
  // The mask and 0x8000 fix the fourth group's top bits at 10, so it starts with 8, 9, a or b.
  return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", n, n >> 16, n & 0xFFF,
                     ((n >> 4) & 0x3FFF) | 0x8000, e);
}

std::string new_clock_id() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  uint32_t n = ns < 0 ? 0 : static_cast<uint32_t>(ns % 1'000'000'000);
  return clock_id_from_nanos(n);
}

}  // namespace ombr
