/*
 * Changes letter case and counts words in UTF-8 text. Both case functions share change_case, which
 * maps ASCII by hand and gives the rest to ICU, returning the input unchanged if ICU fails.
 */
#include "util/text.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

#include "util/utf8.h"

namespace ombr::text {

namespace {

// Full case mapping of the root locale; bytes that are not UTF-8 stay as they are.
std::string change_case(std::string_view text, bool upper) {
  // Plain ASCII is by far the common case and needs no case map.
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    std::string out(text);
    for (auto& c : out) {
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  struct Closer {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  // One map per thread, opened at its first non-ASCII text, reused without a lock and closed when
  // the thread ends.
  thread_local std::unique_ptr<UCaseMap, Closer> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, Closer>(ucasemap_open("", 0, &err));
  }();
  if (!map) return std::string(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    auto fn = upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
    int32_t n = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                   static_cast<int32_t>(text.size()), &err);
    // Casing can lengthen text: ten "ΐ" are 20 bytes, get a 36-byte buffer and need 60 in upper
    // case. On overflow n is the full length needed, so the second attempt fits.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(err)) return std::string(text);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace

std::string to_lower(std::string_view text) {
  return change_case(text, false);
}

std::string to_upper(std::string_view text) {
  return change_case(text, true);
}

size_t count_words(std::string_view s) {
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < s.size();) {
    // utf8_next advances i; a malformed byte decodes to U+FFFD and so counts as part of a word.
    bool ws = is_white_space(utf8_next(s, i));
    if (!ws && !in_word) ++words;
    in_word = !ws;
  }
  return words;
}

}  // namespace ombr::text
