/*
 * Builds external tool names by reducing text to lower-case ASCII letters, digits and underscores.
 * A prefix from tool_name_prefix is meant to be passed to compose_tool_name, which cleans only the
 * raw name and takes the prefix as given.
 */
#include "connectors/tool_names.h"

#include "util/text.h"
#include "util/utf8.h"

namespace ombr {

std::string sanitize_tool_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Starting as true drops leading separators: " Get--Pet!" becomes "get_pet_", and the final
  // check removes the last underscore.
  bool separated = true;
  size_t i = 0;
  while (i < text.size()) {
    // Reads a whole character and moves i past it, so a multi-byte one is a single separator.
    char32_t c = utf8_next(text, i);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      separated = false;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
      separated = false;
    } else if (!separated) {
      out.push_back('_');
      separated = true;
    }
  }
  if (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

namespace {

void strip_suffix_repeatedly(std::string& s, std::string_view suffix) {
  while (s.size() >= suffix.size() && std::string_view(s).ends_with(suffix))
    s.resize(s.size() - suffix.size());
}

}  // namespace

std::string tool_name_prefix(std::string_view display_name) {
  std::string lower = text::to_lower(display_name);
  // The suffixes go before the trim, so "Pet Store API " keeps its "api".
  strip_suffix_repeatedly(lower, " api");
  // The order matters: "Pet Service API" gives "pet_", but "Pet API Service" gives "pet_api_".
  strip_suffix_repeatedly(lower, " service");
  strip_suffix_repeatedly(lower, " server");
  std::string sanitized = sanitize_tool_name(trim_white_space(lower));
  if (sanitized.empty()) return "svc_";
  sanitized.push_back('_');
  return sanitized;
}

std::string compose_tool_name(std::string_view prefix, std::string_view raw_name) {
  std::string name(prefix);
  name += sanitize_tool_name(raw_name);
  // A short join keeps its trailing underscore: "pet_" with "!!" stays "pet_".
  if (name.size() <= kMaxToolNameBytes) return name;
  // Only ASCII is left, so byte 64 is a character boundary.
  name.resize(kMaxToolNameBytes);
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

}  // namespace ombr
