#include "tools/web_fetch.h"

#include <fmt/format.h>

#include "http/client.h"
#include "http/status.h"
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

using Deadline = std::chrono::steady_clock::time_point;

Deadline deadline_of(const FetchSettings& s) {
  if (s.request_limit.count() <= 0) return Deadline::max();  // no limit, as in the client
  return std::chrono::steady_clock::now() + s.request_limit;
}

// Turning a reply into text counts against its request's time: the same text as
// a body whose reading ran out of time.
bool past(Deadline d) {
  return std::chrono::steady_clock::now() > d;
}
constexpr const char* k_out_of_time = "request or response body error";

// Each request takes at most the settings' body cap; the client's time limit
// (set per client) runs from the request's start.
http::HttpResult<http::Response> send_capped(http::Client& client, http::Request request,
                                             const FetchSettings& s) {
  request.max_body = s.max_body;
  return client.send(request);
}

std::string via_reader(http::Client& client, const std::string& url, const FetchSettings& s) {
  Deadline deadline = deadline_of(s);
  auto reply = send_capped(client,
                           http::Request::get(s.reader + url)
                               .header("Accept", "text/plain")
                               .header("X-No-Cache", "true"),
                           s);
  if (!reply) {
    if (body_failed(reply.error()))
      return fmt::format("Could not read Jina response for '{}': {}", url, reply.error().text);
    return fmt::format("Could not fetch '{}' (Jina fallback also failed: {})", url,
                       reply.error().text);
  }
  if (reply->status < 200 || reply->status > 299)
    return fmt::format(
        "Could not fetch '{}': {}. The site may require authentication or block all automated "
        "access.",
        url, http::status_text(reply->status));
  std::string body = reply->text();
  std::string_view trimmed = trim_white_space(body);
  if (past(deadline))
    return fmt::format("Could not read Jina response for '{}': {}", url, k_out_of_time);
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

  Deadline deadline = deadline_of(settings);
  auto reply = send_capped(*client, http::Request::get(url), settings);
  if (!reply) {
    if (body_failed(reply.error()))
      return fmt::format("Error reading response from '{}': {}", url, reply.error().text);
    return fmt::format("Error fetching '{}': {}", url, reply.error().text);
  }
  int status = reply->status;
  if (status == 401 || status == 403 || status == 429 || status == 451)
    return via_reader(*client, url, settings);
  std::string readable = html_to_text(reply->text());
  reply->body = {};
  if (past(deadline))
    return fmt::format("Error reading response from '{}': {}", url, k_out_of_time);
  // A successful page with almost no text is asked of the reader; any other
  // status gives its error page's text like a page.
  if (status >= 200 && status <= 299 && readable.size() < k_min_readable_bytes)
    return via_reader(*client, url, settings);
  return readable_text_capped(readable, url);
}

}  // namespace ombr::web
