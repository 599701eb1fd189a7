#pragma once
// Text out of documents. PDF and DOCX are read by ombrevia-extract, a program of
// our own run once per document with an address-space limit and a time limit
// after which it is killed: a hostile document can neither exhaust the app's
// memory nor hold a turn, and the app never loads the PDF and ZIP libraries.
// The DOCX scan itself lives in extract/docx_scan.h.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "extract/docx_scan.h"
#include "util/result.h"

namespace ombr {
struct App;
}

namespace ombr::files {

struct ExtractLimits {
  // The extractor program; empty: ombrevia-extract beside the running program.
  std::string helper;
  uint64_t address_space = 1ull << 30;           // of the extractor process
  std::chrono::milliseconds time_limit{20'000};  // wall clock, then it is killed
  uint64_t docx_document = 128ull << 20;         // word/document.xml, inflated
  uint64_t text = 64ull << 20;                   // the text taken back
};

// The limits an app runs with (its injected extractor path and limits), or the
// defaults without one.
ExtractLimits extract_limits(const App* app);

// ombrevia-extract in the folder of the running program (/proc/self/exe).
std::string default_extract_helper();

// The whole text of a PDF, pages in order, each page ending with a line break.
// Failure: a short description (the file cannot be opened, is no PDF, or the
// extractor hit a limit or failed).
Result<std::string> pdf_text(const std::string& path, const ExtractLimits& limits = {});

struct DocxError {
  enum Kind { Open, Archive, MissingDocument, Decode } kind;
  std::string detail;  // for Open and Archive (a limit that was hit counts as Archive)
};

// The text of the DOCX at `path` (see docx_scan).
std::expected<std::string, DocxError> docx_text(const std::string& path,
                                                const ExtractLimits& limits = {});

// The same for a document the caller has already opened for reading (a regular
// file); the descriptor stays open and the caller's. The extractor reads the
// very file the descriptor refers to, so no path is looked up again.
Result<std::string> pdf_text_fd(int fd, const ExtractLimits& limits = {});
std::expected<std::string, DocxError> docx_text_fd(int fd, const ExtractLimits& limits = {});

}  // namespace ombr::files
