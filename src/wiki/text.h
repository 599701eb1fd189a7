#pragma once
// Small Unicode helpers over UTF-8 text shared by the wiki and the web tools:
// White_Space trimming, full lower-casing and word counts. Validity, lossy
// decoding and character-boundary cuts are in util/utf8.h.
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

// Number of maximal runs of non-White_Space characters.
size_t count_words(std::string_view s);

}  // namespace ombr::text
