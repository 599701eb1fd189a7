#pragma once
// Small Unicode helpers over UTF-8 text shared by the wiki and the web tools:
// White_Space trimming, full lower-casing, character-boundary cuts and lossy
// decoding of byte strings such as file names.
#include <cstddef>
#include <string>
#include <string_view>

namespace ombr::text {

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// The text without White_Space characters at both ends.
std::string_view trim_white_space(std::string_view s);

// Full Unicode lower-casing (context-sensitive final sigma included).
std::string to_lower(std::string_view s);

// The largest n' <= n that does not fall inside a multi-byte character of s.
size_t floor_char_boundary(std::string_view s, size_t n);

// Bytes as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Number of maximal runs of non-White_Space characters.
size_t count_words(std::string_view s);

// Decodes the character at s[i] (well-formed UTF-8 expected; a stray byte is
// taken as itself) and advances i past it.
char32_t next_char(std::string_view s, size_t& i);

}  // namespace ombr::text
