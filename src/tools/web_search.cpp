/*
 * Answers a search query with one block of text, using at most two requests. web_search_tool
 * encodes the query once, sends it to the instant-answer endpoint and returns at once if
 * instant_answer_parts finds something to show. Otherwise it fetches the results page and has its
 * markup parsed, numbered and joined. Errors come back as text too, so the caller has no separate
 * failure path.
 */
#include "tools/web_search.h"

#include <fmt/format.h>

#include "http/client.h"

namespace ombr::web {
namespace {

constexpr const char* k_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// The parts of an instant answer worth showing, in a fixed order; none when the
// reply is not an object or holds nothing usable.
std::vector<std::string> instant_answer_parts(const json::Value& reply) {
  std::vector<std::string> parts;
  if (!reply.is_object()) return parts;
  // A key that is absent, not a string or empty gives null, so its line is left out instead of
  // showing a bare label.
  auto text = [&](std::string_view key) -> const std::string* {
    const std::string* s = reply.find_string(key);
    return s && !s->empty() ? s : nullptr;
  };
  if (auto s = text("AbstractText")) parts.push_back("Summary: " + *s);
  if (auto s = text("Answer")) parts.push_back("Answer: " + *s);
  if (auto s = text("AbstractURL")) parts.push_back("Source: " + *s);
  if (const json::Value* topics = reply.find("RelatedTopics"); topics && topics->is_array()) {
    auto related = collect_related_topics(topics->as_array());
    if (!related.empty()) parts.push_back("Related:\n" + join(related, "\n\n"));
  }
  return parts;
}

}  // namespace

std::string web_search_tool(const json::Value& args, uint64_t max_results,
                            const SearchEndpoints& endpoints) {
  std::string query = tool_query_argument(std::nullopt, args).value_or("");
  // A missing query and an empty one both end here, before a client is built or a request sent.
  if (query.empty()) return "No query provided";

  http::Options options;
  options.user_agent = k_user_agent;
  auto client = http::Client::create(options);
  if (!client) return "Search error: " + client.error();
  std::string encoded = http::percent_encode(query);

  // The instant answer is a bonus: any failure there falls through to the
  // results page without a word.
  auto instant = client->send(http::Request::get(endpoints.instant_api + "/?q=" + encoded +
                                                 "&format=json&no_html=1&skip_disambig=1"));
  if (instant) {
    if (auto reply = json::parse(instant->body)) {
      auto parts = instant_answer_parts(*reply);
      // An instant answer ends the search here; the results page is requested only when there are
      // no parts to show.
      if (!parts.empty()) return join(parts, "\n\n");
    }
  }

  auto page = client->send(http::Request::get(endpoints.results_page + "/html/?q=" + encoded));
  if (!page) return "Search error: " + page.error().text;
  auto results = parse_html_search_results(page->text(), max_results);
  if (results.empty()) return "No results found for: " + query;
  return fmt::format("Search results for '{}':\n\n{}", query,
                     join(format_search_results(results), "\n\n"));
}

}  // namespace ombr::web
