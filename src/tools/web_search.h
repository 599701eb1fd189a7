#pragma once
// Web search: the instant-answer API first, then the HTML results page, whose
// results are picked out of the markup by plain text search.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace ombr::web {

struct SearchEndpoints {
  std::string instant_api = "https://api.duckduckgo.com";    // GET {}/?q=...
  std::string results_page = "https://html.duckduckgo.com";  // GET {}/html/?q=...
};

struct SearchResult {
  std::string title;
  std::string snippet;  // may be empty
  std::string url;
};

// The tool: searches for args["query"] and answers one text. `max_results`
// limits only the results taken from the HTML page.
std::string web_search_tool(const json::Value& args, uint64_t max_results,
                            const SearchEndpoints& endpoints = {});

// `found` when there is one, else args["query"] when it is a string.
std::optional<std::string> tool_query_argument(std::optional<std::string> found,
                                               const json::Value& args);

// Results of the HTML results page, in page order, at most `max_results`.
std::vector<SearchResult> parse_html_search_results(std::string_view page, uint64_t max_results);

// "n. title\n   snippet\n   url" per result, counting from 1.
std::vector<std::string> format_search_results(const std::vector<SearchResult>& results);

// One "RelatedTopics" element as text: its Text, then "\n   " and its FirstURL
// when that is a non-empty string; nothing when Text is not a string.
std::optional<std::string> format_related_topic(const json::Value& topic);
// The texts of the first three elements that give one.
std::vector<std::string> collect_related_topics(const json::Array& topics);

// "%XX" (either case) to bytes, other "%" and "+" left; fails unless the result
// is UTF-8.
std::optional<std::string> percent_decode(std::string_view s);

}  // namespace ombr::web
