// The pure parts of the web search: result-page parsing and text formatting.
#include <fmt/format.h>

#include <algorithm>

#include "tools/html_text.h"
#include "tools/web_search.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace ombr::web {
namespace {

constexpr std::string_view k_link_marker = "class=\"result__a\"";
constexpr std::string_view k_snippet_marker = "class=\"result__snippet\"";
constexpr std::string_view k_url_marker = "class=\"result__url\"";

// Tags are stripped before entities are decoded, so an escaped "&lt;b&gt;" in a title survives as
// the visible text "<b>"; the other order would remove it as a tag.
std::string clean(std::string_view raw) {
  return std::string(trim_white_space(decode_html_entities(strip_html_tags(raw))));
}

// Returns -1 for a character that is no hex digit, which percent_decode tests before it does
// arithmetic with the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> tool_query_argument(std::optional<std::string> found,
                                               const json::Value& args) {
  if (found) return found;
  if (const std::string* q = args.is_object() ? args.find_string("query") : nullptr) return *q;
  return std::nullopt;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a cut-off "%4" at the end is copied as it is. "%C3"
    // gives 12 * 16 + 3 = 195.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  // Checked on the whole output because one character may span several escapes: the bytes of
  // "%C3%A9" are valid only together.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Walks from one link marker to the next and gathers title, snippet and address around each. A
// candidate without a closed title, title text or address is skipped and does not count towards
// max_results.
std::vector<SearchResult> parse_html_search_results(std::string_view page, uint64_t max_results) {
  std::vector<SearchResult> results;
  const size_t len = page.size();
  // Window ends never split a character.
  auto window_end = [&](size_t from, size_t width) {
    return utf8_floor_boundary(page, std::min(from + width, len));
  };
  size_t pos = 0;
  while (results.size() < max_results) {
    size_t m = page.find(k_link_marker, pos);
    if (m == std::string_view::npos) break;
    // Moved on before any `continue` below, so a skipped candidate cannot be found again and the
    // loop ends.
    pos = m + 1;

    // Goes back to the "<" that opens the tag, so an href written before the class attribute is
    // included. At m == 0 the value m - 1 would wrap round and search the whole page.
    size_t lt = m == 0 ? std::string_view::npos : page.rfind('<', m - 1);
    size_t tag_start = lt == std::string_view::npos ? 0 : lt;
    size_t gt = page.find('>', m);
    size_t tag_end = gt == std::string_view::npos ? window_end(m, 500) : gt + 1;
    std::string href = extract_href(page.substr(tag_start, tag_end - tag_start)).value_or("");

    size_t title_open = page.find('>', m + k_link_marker.size());
    if (title_open == std::string_view::npos) continue;
    size_t title_close = page.find("</a>", title_open + 1);
    if (title_close == std::string_view::npos) continue;
    std::string title = clean(page.substr(title_open + 1, title_close - title_open - 1));

    std::string snippet;
    size_t s = page.find(k_snippet_marker, m);
    // The search itself runs to the end of the page, so a marker counts only if it ends within
    // 2000 bytes of the link; one further off is ignored and the snippet stays empty.
    if (s != std::string_view::npos && s + k_snippet_marker.size() <= window_end(m, 2000)) {
      size_t g = page.find('>', s + k_snippet_marker.size());
      if (g != std::string_view::npos) {
        size_t close = page.find("</a>", g + 1);
        size_t end = close != std::string_view::npos ? close : window_end(g + 1, 300);
        snippet = clean(page.substr(g + 1, end - (g + 1)));
      }
    }

    std::string display_href;
    size_t u = page.find(k_url_marker, m);
    if (u != std::string_view::npos && u + k_url_marker.size() <= window_end(m, 3000)) {
      size_t g = page.find('>', u);
      size_t end = g != std::string_view::npos ? g + 1 : window_end(u, 400);
      display_href = extract_href(page.substr(u, end - u)).value_or("");
    }

    if (title.empty()) continue;

    std::string url;
    std::optional<std::string> redirected;
    // The target sits percent-encoded in a parameter of the redirect link: "uddg=http%3A&k=1" is
    // cut at "&" and decoded to "http:". A value that fails to decode or doesn't start with "http"
    // is dropped.
    if (size_t at = href.find("uddg="); at != std::string::npos) {
      std::string_view value = std::string_view(href).substr(at + 5);
      value = value.substr(0, value.find('&'));
      redirected = percent_decode(value);
      if (redirected && !redirected->starts_with("http")) redirected.reset();
    }
    // The address shown with the result is preferred, then the decoded redirect target, then the
    // link's own href as found.
    if (display_href.starts_with("http"))
      url = display_href;
    else if (redirected)
      url = *redirected;
    else if (href.empty())
      continue;
    else
      url = href;
    results.push_back({std::move(title), std::move(snippet), std::move(url)});
  }
  return results;
}

std::vector<std::string> format_search_results(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (size_t i = 0; i < results.size(); ++i)
    out.push_back(fmt::format("{}. {}\n   {}\n   {}", i + 1, results[i].title, results[i].snippet,
                              results[i].url));
  return out;
}

std::optional<std::string> format_related_topic(const json::Value& topic) {
  const std::string* text = topic.is_object() ? topic.find_string("Text") : nullptr;
  if (!text) return std::nullopt;
  const std::string* url = topic.find_string("FirstURL");
  if (url && !url->empty()) return fmt::format("{}\n   {}", *text, *url);
  return *text;
}

std::vector<std::string> collect_related_topics(const json::Array& topics) {
  std::vector<std::string> out;
  // The limit is on elements looked at, not on texts gathered: if the first of five topics gives
  // no text, the result holds at most two.
  for (size_t i = 0; i < topics.size() && i < 3; ++i)
    if (auto t = format_related_topic(topics[i])) out.push_back(std::move(*t));
  return out;
}

}  // namespace ombr::web
