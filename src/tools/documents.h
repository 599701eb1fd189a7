#pragma once
// Documents written from text: DOCX and PDF writers and the routing by file
// ending used by save_document, write_file and a job's output file.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ombr {

namespace doc {
struct SaveError;
// Puts a finished document's bytes where it belongs; by default that is
// save_file at the writer's path.
using Saver = std::function<std::expected<void, SaveError>(std::string_view bytes)>;
}  // namespace doc

// Each writer answers its success text ("Written ..."), or fails with the text
// that says why. `save`, when given, stores the bytes instead of the file at
// `path`, which then only names the document in the texts.
Result<std::string> write_docx(const std::string& path, std::string_view content,
                               const doc::Saver& save = {});
Result<std::string> write_pdf(const std::string& path, std::string_view content,
                              const doc::Saver& save = {});

// ".docx" -> DOCX, ".pdf" -> PDF (ending compared lower-cased), else plain UTF-8 text.
// Fails with the writer's failure text (plain text: "Error: {}").
Status route_save_document(const std::string& path, std::string_view content);

namespace doc {

// Text helpers shared by the writers (trimming is util/utf8.h's
// trim_white_space). Lengths in characters count Unicode scalar values.
size_t char_count(std::string_view s);
// The content's lines: split at LF, one CR before each LF dropped, no empty line
// after a final LF, none at all for empty content.
std::vector<std::string_view> split_lines(std::string_view content);

// How a document file failed to reach the disk.
enum class SaveStage { Create, Write };
struct SaveError {
  SaveStage stage;
  std::string text;  // the OS error text
};

// Writes the whole document beside `path` in a temporary file and renames it
// over `path`, so a failure never leaves a truncated document (and an existing
// one survives). Missing folders are not created. A symbolic link at `path` is
// written through to its target. A new file gets the usual 0666-minus-umask
// permissions; a replaced file keeps its own.
std::expected<void, SaveError> save_file(const std::string& path, std::string_view bytes);

// The same for the entry `name` of the open folder `dir_fd`. With `no_links`, a
// link found there fails the save instead of being written through.
std::expected<void, SaveError> save_file_at(int dir_fd, const std::string& name,
                                            std::string_view bytes, bool no_links);

// save(bytes) when a saver is given, else save_file(path, bytes).
std::expected<void, SaveError> save_with(const Saver& save, const std::string& path,
                                         std::string_view bytes);

}  // namespace doc
}  // namespace ombr
