#pragma once
// Small Unicode helpers shared across the core (tool names, file search, the wiki):
// full lower- and upper-casing and word counts.
// Validity, lossy decoding, boundary cuts and White_Space trimming are in
// util/utf8.h.
#include <cstddef>
#include <string>
#include <string_view>

namespace ombr::text {

// Full Unicode lower-casing, the same in every locale (context-sensitive final
// sigma included). Bytes that are not UTF-8 are copied unchanged.
std::string to_lower(std::string_view s);
// Full Unicode upper-casing of the root locale (so "ſ" becomes "S").
std::string to_upper(std::string_view s);

// Number of maximal runs of non-White_Space characters.
size_t count_words(std::string_view s);

}  // namespace ombr::text
