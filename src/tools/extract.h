#pragma once
// Text out of documents: PDF through poppler, DOCX by a raw scan of its main
// document part (read with libarchive, so every ZIP method Word or other tools
// use is understood: stored, deflate, bzip2, LZMA, xz and Zstandard).
#include <expected>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ombr::files {

// The whole text of a PDF, pages in order, each page ending with a line break.
// Failure: a short description. Poppler's own error chatter is kept off stderr.
Result<std::string> pdf_text(const std::string& path);

struct DocxError {
  enum Kind { Open, Archive, MissingDocument, Decode } kind;
  std::string detail;  // for Open and Archive
};

// The text of the DOCX at `path` (see docx_scan).
std::expected<std::string, DocxError> docx_text(const std::string& path);

// Scans the raw characters of word/document.xml without an XML parser: text
// runs are copied as they stand, each break gives a line break, each new
// paragraph starts a new line (empty paragraphs collapse into one).
std::string docx_scan(std::string_view xml);

}  // namespace ombr::files
