/*
 * Reduces HTML markup to plain text by searching the text, with no state kept between calls.
 * page_text_capped feeds html_to_text, which removes script, style and head elements with their
 * content, strips the remaining tags and then decodes entities. The result goes through
 * readable_text_capped, which replaces empty text with a message and cuts long text. extract_href
 * stands apart and reads a single tag.
 */
#include "tools/html_text.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace ombr::web {
namespace {

// Builds the result in a second string, so inserted text is not searched again in the same pass.
// `from` must not be empty: an empty match would never move i forward.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (true) {
    size_t j = s.find(from, i);
    if (j == std::string::npos) break;
    out.append(s, i, j - i);
    out += to;
    i = j + from.size();
  }
  // A match moves i past zero, so zero means nothing was found and s stays untouched.
  if (i == 0) return;
  out.append(s, i);
  s = std::move(out);
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// First position at or after `from` where `pattern` (lower-case) occurs in `s`
// with ASCII letters compared case-insensitively.
size_t find_icase(std::string_view s, std::string_view pattern, size_t from) {
  if (pattern.size() > s.size()) return std::string_view::npos;
  for (size_t i = from; i + pattern.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < pattern.size() && ascii_lower(s[i + k]) == pattern[k]) ++k;
    if (k == pattern.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> extract_href(std::string_view tag) {
  size_t start = tag.find("href=\"");
  if (start == std::string_view::npos) return std::nullopt;
  // Skips the six characters of the search text: a hit at 3 puts the value's start at 9. An empty
  // value gives an empty string, not nullopt.
  start += 6;
  size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(start, end - start));
}

std::string strip_html_tags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  bool in_tag = false;
  // '<' and '>' are ASCII, so a byte walk keeps multi-byte characters whole.
  for (char c : html) {
    if (c == '<')
      in_tag = true;
    else if (c == '>')
      in_tag = false;
    else if (!in_tag)
      out.push_back(c);
  }
  return out;
}

std::string decode_html_entities(std::string_view text) {
  std::string s(text);
  replace_all(s, "&amp;", "&");
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&#x27;", "'");
  replace_all(s, "&#39;", "'");
  replace_all(s, "&nbsp;", " ");
  replace_all(s, "&mdash;", "\u2014");
  replace_all(s, "&ndash;", "\u2013");
  return s;
}

std::string remove_html_elements(std::string_view html, std::string_view name) {
  // The opening pattern has no closing bracket, so tags with attributes match too.
  std::string open = "<", close = "</";
  for (char c : name) {
    open.push_back(ascii_lower(c));
    close.push_back(ascii_lower(c));
  }
  close.push_back('>');
  std::string out;
  out.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    size_t at = find_icase(html, open, i);
    if (at == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, at - i));
    size_t end = find_icase(html, close, at);
    i = end == std::string_view::npos ? html.size() : end + close.size();
  }
  return out;
}

std::string html_to_text(std::string_view html) {
  std::string s = remove_html_elements(html, "script");
  s = remove_html_elements(s, "style");
  s = remove_html_elements(s, "head");
  // Tags must go before entities are decoded; otherwise an escaped "&lt;b&gt;" meant to be read
  // would become a tag and vanish.
  s = decode_html_entities(strip_html_tags(s));
  std::string out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('\n', i);
    if (j == std::string::npos) j = s.size();
    std::string_view line = trim_white_space(std::string_view(s).substr(i, j - i));
    if (!line.empty()) {
      if (!out.empty()) out.push_back('\n');
      out.append(line);
    }
    i = j + 1;
  }
  return out;
}

// A text of 6000 bytes comes back unchanged. From 6001 on it is cut and the note is added after
// the cut, so the result may exceed the limit.
std::string cap_page_text(std::string_view t) {
  if (t.size() <= k_page_text_limit) return std::string(t);
  size_t cut = utf8_floor_boundary(t, k_page_text_limit);
  return fmt::format("{}\n\n[truncated — {} chars total]", t.substr(0, cut), t.size());
}

std::string page_text_capped(std::string_view html, std::string_view url) {
  return readable_text_capped(html_to_text(html), url);
}

std::string readable_text_capped(std::string_view t, std::string_view url) {
  if (t.empty()) return fmt::format("No readable text found at '{}'", url);
  return cap_page_text(t);
}

}  // namespace ombr::web
