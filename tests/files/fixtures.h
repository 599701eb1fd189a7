#pragma once
// Test fixtures built at run time: temporary folders, ZIP archives in every
// compression method a DOCX may use, and small hand-written PDFs.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace ombr::testing {

using ombr::test::read_bytes;
using ombr::test::TempDir;

void write_bytes(const std::string& path, std::string_view bytes);
void make_dirs(const std::string& path);
void make_link(const std::string& target, const std::string& link);

// ZIP compression methods by their numbers in the ZIP format.
enum class ZipMethod : uint16_t {
  Stored = 0,
  Deflate = 8,
  Bzip2 = 12,
  Lzma = 14,
  Zstd = 93,
  Xz = 95
};

// A ZIP archive holding the entries (name, contents), every one compressed with `method`.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                     ZipMethod method);

// A minimal DOCX: word/document.xml holding `body` inside <w:document><w:body>.
std::string make_docx(std::string_view body, ZipMethod method = ZipMethod::Deflate);

// A PDF whose pages show the given lines of text in Helvetica (ASCII text only).
std::string make_pdf(const std::vector<std::vector<std::string>>& pages);
// A one-page PDF that shows an image and holds no text.
std::string make_image_only_pdf();

}  // namespace ombr::testing
