#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "extract/docx_scan.h"
#include "extract/readers.h"
#include "util/utf8.h"

namespace ombr::extract {
namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

Outcome docx_text(int fd, uint64_t document_cap) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  // Only ZIP, read through its central directory; no other container or filter.
  archive_read_support_format_zip_seekable(a.get());
  auto archive_error = [&]() {
    const char* s = archive_error_string(a.get());
    return Outcome{Answer::Failed, s ? s : "not a ZIP archive"};
  };
  if (archive_read_open_fd(a.get(), fd, 65536) != ARCHIVE_OK) return archive_error();
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return {Answer::NoDocument, {}};
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return archive_error();
    const char* name = archive_entry_pathname(entry);
    if (!name || std::string_view(name) != "word/document.xml") continue;
    // The size the entry claims is not trusted (not even for reserving memory):
    // the part is read piece by piece and refused past the cap.
    std::string xml;
    char buf[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) return {Answer::NotUtf8, {}};
      if (n == 0) break;
      if (uint64_t(n) > document_cap - xml.size())
        return {Answer::Failed,
                fmt::format("word/document.xml inflates to more than {}; larger documents are "
                            "not read",
                            size_text(document_cap))};
      xml.append(buf, size_t(n));
    }
    if (!is_valid_utf8(xml)) return {Answer::NotUtf8, {}};
    return {Answer::Text, files::docx_scan(xml)};
  }
}

}  // namespace ombr::extract
