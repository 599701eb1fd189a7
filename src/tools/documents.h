#pragma once
// Documents written from text: DOCX and PDF writers and the routing by file
// ending used by save_document, write_file and a job's output file.
#include <string>
#include <string_view>

#include "util/result.h"

namespace ombr {

// Each writer answers a result text: a success text, or one beginning with "Error".
std::string write_docx(const std::string& path, std::string_view content);
std::string write_pdf(const std::string& path, std::string_view content);

// ".docx" -> DOCX, ".pdf" -> PDF (ending compared lower-cased), else plain UTF-8 text.
// Success unless the writer's text begins with "Error"; then that text.
Status route_save_document(const std::string& path, std::string_view content);

}  // namespace ombr
