#include "extract/readers.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <string_view>

#include "extract/docx_scan.h"
#include "util/utf8.h"

namespace ombr::extract {
namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

Outcome pdf_text(int fd) {
  // Poppler reports every oddity of a damaged file on stderr; the answer says
  // what matters.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  // Poppler opens by name: the descriptor's own entry names the very file the
  // caller opened, whatever happened to its path since.
  std::string self = fmt::format("/proc/self/fd/{}", fd);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(self));
  if (!doc) return {Answer::Failed, "the file is damaged or is not a PDF document"};
  if (doc->is_locked()) return {Answer::Failed, "the document is encrypted"};
  std::string out;
  int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto bytes = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    out.append(bytes.data(), bytes.size());
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  return {Answer::Text, std::move(out)};
}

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
    // Room for the largest part taken, once: address space only, and it spares
    // the copies that growing step by step would make near the cap.
    xml.reserve(size_t(document_cap));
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
