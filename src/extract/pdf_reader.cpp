#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>

#include "extract/readers.h"

namespace ombr::extract {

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

}  // namespace ombr::extract
