#include "tools/web_fetch.h"

#include <fmt/format.h>

#include "http/client.h"
#include "tools/html_text.h"
#include "util/utf8.h"

namespace ombr::web {
namespace {

constexpr const char* k_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

// What a desktop browser sends when a user follows a link from a search page;
// some sites serve bots nothing without it.
http::Headers browser_headers() {
  return {
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Cache-Control", "max-age=0"},
      {"Upgrade-Insecure-Requests", "1"},
      {"Referer", "https://www.google.com/"},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "cross-site"},
      {"Sec-Ch-Ua", R"("Chromium";v="124", "Google Chrome";v="124", "Not-A.Brand";v="99")"},
      {"Sec-Ch-Ua-Mobile", "?0"},
      {"Sec-Ch-Ua-Platform", R"("macOS")"},
  };
}

bool body_failed(const http::Error& e) {
  return e.kind == http::Error::Kind::Body || e.kind == http::Error::Kind::Decode ||
         e.kind == http::Error::Kind::Aborted;
}

std::string via_reader(http::Client& client, const std::string& url, const FetchSettings& s) {
  auto reply = client.send(http::Request::get(s.reader + url)
                               .header("Accept", "text/plain")
                               .header("X-No-Cache", "true"));
  if (!reply) {
    if (body_failed(reply.error()))
      return fmt::format("Could not read Jina response for '{}': {}", url, reply.error().text);
    return fmt::format("Could not fetch '{}' (Jina fallback also failed: {})", url,
                       reply.error().text);
  }
  if (reply->status < 200 || reply->status > 299)
    return fmt::format(
        "Could not fetch '{}': HTTP {} {}. The site may require authentication or block all "
        "automated access.",
        url, reply->status, http::reason_phrase(reply->status));
  std::string body = reply->text();
  std::string_view trimmed = trim_white_space(body);
  if (trimmed.empty()) return fmt::format("No readable content found at '{}'", url);
  return cap_page_text(trimmed);
}

}  // namespace

std::string fetch_webpage(const json::Value& args, const FetchSettings& settings) {
  const std::string* found = args.is_object() ? args.find_string("url") : nullptr;
  if (!found || found->empty()) return "No URL provided";
  const std::string& url = *found;
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return fmt::format("Invalid URL '{}': must start with http:// or https://", url);

  http::Options options;
  options.user_agent = k_user_agent;
  options.default_headers = browser_headers();
  options.cookie_store = true;
  options.total_timeout = settings.request_limit;
  auto client = http::Client::create(options);
  if (!client) return "Error building HTTP client: " + client.error();

  auto reply = client->send(http::Request::get(url));
  if (!reply) {
    if (body_failed(reply.error()))
      return fmt::format("Error reading response from '{}': {}", url, reply.error().text);
    return fmt::format("Error fetching '{}': {}", url, reply.error().text);
  }
  std::string body = reply->text();
  int status = reply->status;
  if (status >= 200 && status <= 299) {
    std::string readable = html_to_text(body);
    if (readable.size() < k_min_readable_bytes) return via_reader(*client, url, settings);
    return readable_text_capped(readable, url);
  }
  if (status == 401 || status == 403 || status == 429 || status == 451)
    return via_reader(*client, url, settings);
  // Any other status: an error page's text comes back like a page.
  return page_text_capped(body, url);
}

}  // namespace ombr::web
