#pragma once
// UTF-8 helpers shared by every part of the core: the strict well-formedness
// check, lossy conversion of outside bytes (file names, fetched pages), cuts
// that keep characters whole, decoding one character at a time, and trimming
// Unicode white space.
//
// "Well-formed" is the strict form: no overlong encodings, no surrogates
// (U+D800..U+DFFF) and nothing above U+10FFFF.
#include <cstddef>
#include <string>
#include <string_view>

namespace ombr {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts with the non-ASCII byte
// at p (with `left` bytes available), or 0 when it is malformed.
size_t utf8_sequence_length(const unsigned char* p, size_t left);

// The bytes as UTF-8 text: well-formed characters are kept as they are and each
// maximal ill-formed subsequence becomes one U+FFFD, so "\xE2\x82" (a cut euro
// sign) gives a single U+FFFD and "\xFF\xFE" gives two.
std::string utf8_lossy(std::string_view bytes);

// The largest n' <= n that does not fall inside a multi-byte character of s
// (s.size() when n is past the end).
size_t utf8_floor_boundary(std::string_view s, size_t n);

// The longest beginning of s of at most max bytes that ends at a character
// boundary.
std::string_view utf8_prefix(std::string_view s, size_t max);

// Decodes the character at s[i] and advances i past it. A byte that does not
// start a well-formed sequence gives U+FFFD and advances i by one, so every
// malformed byte stands for one replacement character.
char32_t utf8_next(std::string_view s, size_t& i);

// True for the characters with the Unicode White_Space property: \t..\r, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000 (not U+200B, which is a format character).
bool is_white_space(char32_t c);

// The text without White_Space characters at both ends, or at its start only.
// Only well-formed characters count as white space: trimming stops at a
// malformed byte and never removes one.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_start(std::string_view s);

}  // namespace ombr
