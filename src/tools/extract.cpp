#include "tools/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "util/fs.h"

namespace ombr::files {
namespace {

void quiet_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Poppler reports every oddity of a damaged file on stderr; the tool answers
    // with its own text instead.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  });
}

// Opens a regular file for reading; folders, FIFOs and devices are refused.
Result<int> open_regular(const std::string& path) { return open_regular_at(AT_FDCWD, path.c_str()); }

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

Result<std::string> pdf_text(const std::string& path) {
  quiet_poppler();
  int fd = TRY(open_regular(path));
  ::close(fd);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) return fail("the file is damaged or is not a PDF document");
  if (doc->is_locked()) return fail("the document is encrypted");
  std::string out;
  int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto bytes = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    out.append(bytes.data(), bytes.size());
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  return out;
}

std::expected<std::string, DocxError> docx_text(const std::string& path) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(DocxError{DocxError::Open, opened.error()});
  int fd = *opened;
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  // Only ZIP, read through its central directory; no other container or filter.
  archive_read_support_format_zip_seekable(a.get());
  auto archive_error = [&]() {
    const char* s = archive_error_string(a.get());
    return DocxError{DocxError::Archive, s ? s : "not a ZIP archive"};
  };
  if (archive_read_open_fd(a.get(), fd, 65536) != ARCHIVE_OK) {
    auto err = archive_error();
    ::close(fd);
    return std::unexpected(err);
  }
  std::string xml;
  bool found = false;
  bool decoded = true;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      auto err = archive_error();
      ::close(fd);
      return std::unexpected(err);
    }
    const char* name = archive_entry_pathname(entry);
    if (!name || std::string_view(name) != "word/document.xml") continue;
    found = true;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
      xml.reserve(static_cast<size_t>(archive_entry_size(entry)));
    char buf[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) {
        decoded = false;
        break;
      }
      if (n == 0) break;
      xml.append(buf, static_cast<size_t>(n));
    }
    break;
  }
  ::close(fd);
  if (!found) return std::unexpected(DocxError{DocxError::MissingDocument, {}});
  if (!decoded || !is_valid_utf8(xml)) return std::unexpected(DocxError{DocxError::Decode, {}});
  return docx_scan(xml);
}

std::string docx_scan(std::string_view xml) {
  std::string out;
  size_t pos = 0;
  // Where a search for ">" or "</w:t>" last came up empty: no later search can
  // find one either, which keeps the scan a single forward pass on broken input.
  size_t no_gt_from = std::string_view::npos;
  size_t no_close_from = std::string_view::npos;
  while (pos < xml.size()) {
    size_t at = xml.find("<w:", pos);
    if (at == std::string_view::npos) break;
    std::string_view rest = xml.substr(at + 3);
    auto followed_by_end = [&](size_t n) {
      return rest.size() > n && (rest[n] == ' ' || rest[n] == '>');
    };
    if (rest.starts_with("t") && followed_by_end(1)) {
      pos = at + 4;
      size_t gt = no_gt_from <= pos ? std::string_view::npos : xml.find('>', pos);
      if (gt == std::string_view::npos) {
        no_gt_from = std::min(no_gt_from, pos);
        continue;
      }
      pos = gt + 1;
      size_t close = no_close_from <= pos ? std::string_view::npos : xml.find("</w:t>", pos);
      if (close == std::string_view::npos) {
        no_close_from = std::min(no_close_from, pos);
        continue;
      }
      out.append(xml.substr(pos, close - pos));
      pos = close + 6;
    } else if (rest.starts_with("br")) {
      out += '\n';
      pos = at + 5;
    } else if (rest.starts_with("p") && followed_by_end(1)) {
      if (!out.empty() && out.back() != '\n') out += '\n';
      pos = at + 4;
    } else {
      pos = at + 3;
    }
  }
  return out;
}

}  // namespace ombr::files
