#pragma once
// The DOCX text scan: plain code without libraries, shared by the text
// extractor program (which reads the document part) and the tests.
#include <string>
#include <string_view>

namespace ombr::files {

// Scans the raw characters of word/document.xml without an XML parser: text
// runs are copied as they stand, each break gives a line break, each new
// paragraph starts a new line (empty paragraphs collapse into one). One forward
// pass; the output is never longer than the input.
std::string docx_scan(std::string_view xml);

}  // namespace ombr::files
