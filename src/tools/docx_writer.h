#pragma once
// The DOCX writer's pieces: a markdown-like text becomes a minimal
// WordprocessingML package of five deflated entries. write_docx (documents.h)
// puts them together and saves the file.
#include <string>
#include <string_view>

namespace ombr::docx {

// Escapes &, <, > and " for XML text; drops the characters XML 1.0 cannot
// carry at all (C0 controls but tab, LF and CR; U+FFFE, U+FFFF), and shows a
// malformed UTF-8 byte as U+FFFD, so that every document opens.
std::string xml_escape(std::string_view text);

// The runs of one line (its marker already removed): backtick code spans and
// star emphasis. Empty when the line yields no text.
std::string docx_runs(std::string_view line);

// The whole word/document.xml for a content.
std::string document_xml(std::string_view content);

// The four fixed entries, byte for byte.
extern const std::string_view k_content_types;
extern const std::string_view k_package_rels;
extern const std::string_view k_document_rels;
extern const std::string_view k_styles;

}  // namespace ombr::docx
