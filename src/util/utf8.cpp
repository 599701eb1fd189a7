#include "util/utf8.h"

namespace ombr {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What the sequence at p (left > 0 bytes available) is: a well-formed character
// of `length` bytes, or an ill-formed run whose maximal subpart is `length`
// bytes (at least one), the way the Unicode standard counts replacements.
struct Scan {
  size_t length;
  bool ok;
};

Scan scan(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  if (c < 0x80) return {1, true};
  size_t need;
  // Range of the first continuation byte; it alone rules out overlong forms,
  // surrogates and code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  size_t got = 0;
  while (got < need && 1 + got < left) {
    unsigned char d = p[1 + got];
    if (d < (got == 0 ? lo : 0x80) || d > (got == 0 ? hi : 0xBF)) break;
    ++got;
  }
  return {1 + got, got == need};
}

}  // namespace

size_t utf8_sequence_length(const unsigned char* p, size_t left) {
  if (left == 0) return 0;
  Scan s = scan(p, left);
  return s.ok ? s.length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    Scan s = scan(p, static_cast<size_t>(end - p));
    if (!s.ok) return false;
    p += s.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    Scan s = scan(p + i, bytes.size() - i);
    if (s.ok)
      out.append(bytes.substr(i, s.length));
    else
      out.append(kReplacement);
    i += s.length;
  }
  return out;
}

size_t utf8_floor_boundary(std::string_view s, size_t n) {
  if (n >= s.size()) return s.size();
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::string_view utf8_prefix(std::string_view s, size_t max) {
  return s.substr(0, utf8_floor_boundary(s, max));
}

char32_t utf8_next(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  Scan sc = scan(p, s.size() - i);
  if (!sc.ok) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = sc.length == 1 ? p[0] : p[0] & (0x7F >> sc.length);
  for (size_t k = 1; k < sc.length; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  i += sc.length;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t j = begin;
    if (!is_white_space(utf8_next(s, j))) break;
    begin = j;
  }
  return s.substr(begin);
}

std::string_view trim_white_space(std::string_view s) {
  s = trim_white_space_start(s);
  // From the end: step back to the byte that starts the last character, and
  // drop it only when it is a whole white-space character reaching the end
  // (a stray continuation byte after a space is not part of that space).
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    size_t j = start;
    if (!is_white_space(utf8_next(s, j)) || j != end) break;
    end = start;
  }
  return s.substr(0, end);
}

}  // namespace ombr
