#include "ollama/text.h"

namespace ombr {

namespace {

// Length of the White_Space character at the start of s, or 0.
size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = s[0];
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (s.size() >= 2 && c == 0xC2 && (uint8_t(s[1]) == 0x85 || uint8_t(s[1]) == 0xA0)) return 2;
  if (s.size() >= 3) {
    uint8_t b1 = s[1], b2 = s[2];
    if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
    if (c == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
    if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
  }
  return 0;
}

// Length of the White_Space character at the end of s, or 0.
size_t space_at_end(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = s.back();
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  for (size_t n : {size_t(2), size_t(3)}) {
    if (s.size() >= n && space_at_start(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  while (size_t n = space_at_start(s)) s.remove_prefix(n);
  while (size_t n = space_at_end(s)) s.remove_suffix(n);
  return s;
}

}  // namespace ombr
