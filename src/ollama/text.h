#pragma once
// Small text helpers of the engine.
#include <string_view>

namespace ombr {

// Trims Unicode White_Space (ASCII blanks and controls \t\n\v\f\r, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at
// both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace ombr
