// Web search: result-page parsing on fixtures, and the whole tool against
// loopback stand-ins for the instant-answer API and the results page.
#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "tools/web_search.h"

using namespace ombr;
using namespace ombr::web;
using ombr::test::LoopbackServer;
using ombr::test::ReceivedRequest;
using ombr::test::ScriptedReply;

namespace {

// Wraps a value of whatever JSON type as {"query": q}, so the tests can also pass a number and
// watch the tool refuse it.
json::Value query(json::Value q) {
  json::Object o;
  o.emplace("query", std::move(q));
  return json::Value(std::move(o));
}

// Six result blocks give five results. In order they cover a uddg= redirect, a display link, a
// title made of tags alone, uddg= bytes that are not UTF-8, a uddg= value with another scheme, and
// a plain href. Changing a block shifts the indexes that the parse tests and the SearchTool
// fixture rely on.
const char* k_results_page = R"(<html><body>
<div class="result">
  <h2><a rel="nofollow" class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%20b&amp;rut=abc">First &amp;lt;one&amp;gt; &#8211; x</a></h2>
  <a class="result__snippet" href="//x">The <b>first</b> snippet &quot;quoted&quot;</a>
  <a class="result__url" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com">example.com</a>
</div>
<div class="result">
  <a class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fignored.example&amp;rut=1">Second</a>
  <a class="result__url" href="https://display.example/two">display.example</a>
</div>
<div class="result">
  <a class="result__a" href="https://plain.example/"><b> </b></a>
</div>
<div class="result">
  <a class="result__a" href="//duckduckgo.com/l/?uddg=%FF%FE&amp;rut=2">Third</a>
</div>
<div class="result">
  <a class="result__a" href="//duckduckgo.com/l/?uddg=ftp%3A%2F%2Fx&amp;rut=3">Fourth</a>
</div>
<div class="result">
  <a class="result__a" href="https://direct.example/5">Fifth</a>
</div>
</body></html>)";

TEST(SearchParse, ResultsFromMarkup) {
  auto results = parse_html_search_results(k_results_page, 10);
  ASSERT_EQ(results.size(), 5u);
  // Tags go before entities are decoded, otherwise the decoded "<one>" would be stripped as a tag.
  // "&amp;lt;" becomes "&lt;" and then "<", while the numeric "&#8211;" stays as it is.
  EXPECT_EQ(results[0].title, "First <one> &#8211; x");
  EXPECT_EQ(results[0].snippet, "The first snippet \"quoted\"");
  // This block's result__url href starts with "//" and is passed over, so the address comes from
  // uddg=. The value ends at "&amp;" and is percent-decoded, which turns "%20" into a space.
  EXPECT_EQ(results[0].url, "https://example.com/a b");
  // The display link wins over a usable uddg= value.
  EXPECT_EQ(results[1].url, "https://display.example/two");
  EXPECT_EQ(results[1].snippet, "");
  // A tags-only title is skipped; undecodable or non-http uddg= values keep the href.
  EXPECT_EQ(results[2].title, "Third");
  // The bytes FF FE are not UTF-8, so the href comes back exactly as written, with "&amp;" still
  // undecoded.
  EXPECT_EQ(results[2].url, "//duckduckgo.com/l/?uddg=%FF%FE&amp;rut=2");
  EXPECT_EQ(results[3].url, "//duckduckgo.com/l/?uddg=ftp%3A%2F%2Fx&amp;rut=3");
  EXPECT_EQ(results[4].url, "https://direct.example/5");

  // The skipped tags-only title does not use up the count.
  auto first_three = parse_html_search_results(k_results_page, 3);
  // Three results take four title anchors here: First, Second, the blank one and Third.
  ASSERT_EQ(first_three.size(), 3u);
  EXPECT_EQ(first_three[2].title, "Third");
  auto first_two = parse_html_search_results(k_results_page, 2);
  ASSERT_EQ(first_two.size(), 2u);
  EXPECT_EQ(first_two[1].title, "Second");
  EXPECT_TRUE(parse_html_search_results(k_results_page, 0).empty());

  // An empty snippet still gets its own line of three spaces, so an entry stays three lines long.
  // Numbering starts at 1.
  EXPECT_EQ(format_search_results({{"T", "", "u"}, {"T2", "s", "u2"}}),
            (std::vector<std::string>{"1. T\n   \n   u", "2. T2\n   s\n   u2"}));
}

TEST(SearchParse, WindowsAndUnclosedSnippets) {
  // A snippet anchor with no later "</a>" gives the next 300 bytes, ending
  // early when byte 300 falls inside a character.
  std::string page =
      R"(<a class="result__a" href="https://a.example/">T</a><a class="result__snippet">)";
  // The two bytes of "é" sit at offsets 299 and 300, so a cut after 300 bytes would split it. The
  // snippet therefore stops at 299.
  page += std::string(299, 's') + "é" + std::string(50, 't');
  auto r = parse_html_search_results(page, 5);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].snippet, std::string(299, 's'));

  // A snippet marker beyond 2000 bytes belongs to no result; window ends in
  // the middle of characters do not upset the parser.
  std::string far =
      R"(<a class="result__a" href="https://a.example/">T</a>)" + std::string(1000, 'x');
  // 1000 one-byte and 500 two-byte characters make 2000 bytes of filler after the title's "</a>",
  // so the marker lies out of reach counted from anywhere inside the title anchor.
  for (int i = 0; i < 500; ++i) far += "é";
  far += R"(<a class="result__snippet">late</a>)";
  r = parse_html_search_results(far, 5);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].snippet, "");
  // A title has to be closed by "</a>". Without it the anchor gives no result at all, unlike an
  // unclosed snippet.
  EXPECT_EQ(parse_html_search_results(R"(<a class="result__a" href="x">never closed)", 5).size(),
            0u);
}

TEST(SearchParse, RelatedTopicsAndQueryArgument) {
  auto topics = json::parse(R"([{"Name":"group","Topics":[]},{"Text":"B","FirstURL":"https://b"},
                              {"Text":"C","FirstURL":""},{"Text":"D","FirstURL":"https://d"}])");
  ASSERT_TRUE(topics);
  // The limit counts the first three array entries, usable or not. The group without "Text" takes
  // one place, so "D" is dropped. An empty FirstURL leaves the text alone on its line.
  EXPECT_EQ(collect_related_topics(topics->as_array()),
            (std::vector<std::string>{"B\n   https://b", "C"}));
  auto none = json::parse(R"([1, {"Text":2}, [], {"Text":"late"}])");
  // Three unusable entries fill the limit, so the fourth is not reached although its text is
  // valid.
  EXPECT_TRUE(collect_related_topics(none->as_array()).empty());

  // The first argument wins when it is set. The object's "query" is the fallback and has to be a
  // string: the number 3 is not converted.
  EXPECT_EQ(tool_query_argument("W", query("O")), "W");
  EXPECT_EQ(tool_query_argument(std::nullopt, query("O")), "O");
  EXPECT_EQ(tool_query_argument(std::nullopt, query(3)), std::nullopt);
  // Hex digits may be in either case, "+" is not turned into a space, and malformed escapes such
  // as "%zz" or a final "%" stay as text.
  EXPECT_EQ(percent_decode("a%2fb%2Bc+%zz%"), "a/b+c+%zz%");
  // C3 opens a two-byte character that never ends, so the decoded bytes are not UTF-8 and there is
  // no value.
  EXPECT_EQ(percent_decode("%C3"), std::nullopt);
}

// Instant answers and result pages served from one loopback server.
class SearchTool : public ::testing::Test {
 protected:
  // The handler reads the reply members when a request arrives, so a test changes an answer by
  // assigning m_instant or m_page before it calls the tool.
  SearchTool()
      : m_server([this](const ReceivedRequest& r) {
          if (r.target.starts_with("/api/")) return m_instant;
          return m_page;
        }) {
    m_endpoints.instant_api = m_server.base_url() + "/api";
    m_endpoints.results_page = m_server.base_url();
  }

  // Both replies stand before m_server because its handler uses them: members are built in this
  // order and destroyed in reverse, so the replies outlive the server.
  ScriptedReply m_instant = ScriptedReply::json(200, "{}");
  ScriptedReply m_page = ScriptedReply::text(200, k_results_page, "text/html; charset=utf-8");
  LoopbackServer m_server;
  SearchEndpoints m_endpoints;
};

TEST_F(SearchTool, InstantAnswerAloneSkipsTheResultsPage) {
  // Empty strings count as absent and a topic holding nothing but "Topics" adds nothing, which
  // leaves the answer as the single part.
  m_instant = ScriptedReply::json(
      200, R"({"AbstractText":"","Answer":"42","AbstractURL":"","RelatedTopics":[{"Topics":[]}]})");
  EXPECT_EQ(web_search_tool(query("life"), 10, m_endpoints), "Answer: 42");
  ASSERT_EQ(m_server.request_count(), 1u);
  auto req = m_server.requests()[0];
  EXPECT_EQ(req.target, "/api/?q=life&format=json&no_html=1&skip_disambig=1");
  EXPECT_EQ(req.header("User-Agent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like "
            "Gecko) Chrome/120.0.0.0 Safari/537.36");

  // Status 500 does not matter here: the body is still parsed and used. The parts are joined by
  // blank lines, and so are the related topics.
  m_instant =
      ScriptedReply::json(500, R"({"AbstractText":"Sum","Answer":"A","AbstractURL":"https://src",
               "RelatedTopics":[{"Text":"T1","FirstURL":"https://t1"},{"Text":"T2"}]})");
  EXPECT_EQ(
      web_search_tool(query("x"), 10, m_endpoints),
      "Summary: Sum\n\nAnswer: A\n\nSource: https://src\n\nRelated:\nT1\n   https://t1\n\nT2");
}

TEST_F(SearchTool, FallsBackToTheResultsPage) {
  // A body that is not JSON counts as no instant answer, so the tool goes on to the results page
  // instead of reporting an error.
  m_instant = ScriptedReply::text(200, "not json");
  EXPECT_EQ(web_search_tool(query("a b+c"), 1, m_endpoints),
            "Search results for 'a b+c':\n\n1. First <one> &#8211; x\n   The first snippet "
            "\"quoted\"\n   https://example.com/a b");
  auto reqs = m_server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // A space is sent as "%20" and a plus as "%2B", so the two cannot be confused in the query.
  EXPECT_EQ(reqs[1].target, "/html/?q=a%20b%2Bc");

  // A query of spaces is not empty and is sent unchanged. The count of 0 leaves no results even
  // though the page has some. The call adds requests 2 and 3, so index 3 below is its results
  // page.
  EXPECT_EQ(web_search_tool(query("   "), 0, m_endpoints), "No results found for:    ");
  EXPECT_EQ(m_server.requests()[3].target, "/html/?q=%20%20%20");

  // A Latin-1 results page is decoded by its charset.
  m_page =
      ScriptedReply::text(200, "<a class=\"result__a\" href=\"https://c.example/\">Caf\xe9</a>",
                          "text/html; charset=ISO-8859-1");
  // The byte E9 alone is not valid UTF-8, so "Café" can come out right only if the charset in the
  // Content-Type is applied.
  EXPECT_EQ(web_search_tool(query("cafe"), 3, m_endpoints),
            "Search results for 'cafe':\n\n1. Café\n   \n   https://c.example/");
}

TEST_F(SearchTool, NoQueryAndFailures) {
  // An empty string, a number, a missing key and arguments that are no object get the same answer,
  // before a request is sent.
  for (auto args : {query(""), query(5), json::Value::object(), json::Value("text")})
    EXPECT_EQ(web_search_tool(args, 10, m_endpoints), "No query provided");
  EXPECT_EQ(m_server.request_count(), 0u);

  // Both endpoints point at an unused port, so the connection fails and the failure comes back as
  // the tool's text.
  SearchEndpoints dead;
  dead.instant_api = dead.results_page =
      "http://127.0.0.1:" + std::to_string(ombr::test::unused_port());
  std::string answer = web_search_tool(query("x"), 10, dead);
  EXPECT_TRUE(answer.starts_with("Search error: error sending request for url")) << answer;
}

}  // namespace
