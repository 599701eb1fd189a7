#pragma once
// How the app and ombrevia-extract speak: the extractor answers on its standard
// output with one byte of kind, then the text or, for a failure, a description.
#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace ombr::extract {

enum class Answer : char {
  Text = 'T',
  Failed = 'E',      // not a PDF / not a ZIP archive / past a limit: description follows
  NoDocument = 'M',  // a ZIP archive without word/document.xml
  NotUtf8 = 'D',     // word/document.xml could not be read or is not UTF-8
};

// "128 MiB", "1 GiB", "300 bytes": limits as the failure texts name them.
inline std::string size_text(uint64_t bytes) {
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (1ull << 10) && bytes % (1ull << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

}  // namespace ombr::extract
