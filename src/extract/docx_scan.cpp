#include "extract/docx_scan.h"

#include <algorithm>

namespace ombr::files {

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
