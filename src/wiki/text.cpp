/*
 * Lower-cases text through ICU's UTF-16 strings, with a shortcut for ASCII, and counts words by
 * decoding one character at a time.
 */
#include "wiki/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/utf8.h"

namespace ombr::text {

std::string to_lower(std::string_view s) {
  // ASCII-only text is the common case and needs no round trip through UTF-16.
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::string out;
  // fromUTF8 turns malformed bytes into U+FFFD, so they do not come back unchanged; the root
  // locale keeps the result independent of the user's language.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

size_t count_words(std::string_view s) {
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < s.size();) {
    bool ws = is_white_space(utf8_next(s, i));
    if (!ws && !in_word) ++words;
    in_word = !ws;
  }
  return words;
}

}  // namespace ombr::text
