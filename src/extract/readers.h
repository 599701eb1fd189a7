#pragma once
// What the text extractor program does with one document: PDF through poppler,
// DOCX by reading word/document.xml with libarchive (every ZIP method Word or
// other tools use: stored, deflate, bzip2, LZMA, xz and Zstandard) and scanning
// it. Only the extractor links these libraries; the app asks it for the text.
#include <cstdint>
#include <string>

#include "extract/protocol.h"

namespace ombr::extract {

struct Outcome {
  Answer kind;
  std::string text;
};

// The whole text of the PDF open at `fd`, pages in order, each page ending with
// a line break.
Outcome pdf_text(int fd);

// The scanned text of the DOCX open at `fd` (seekable). word/document.xml is read
// in pieces, whatever size its header claims, and refused once it inflates to
// more than `document_cap` bytes.
Outcome docx_text(int fd, uint64_t document_cap);

}  // namespace ombr::extract
