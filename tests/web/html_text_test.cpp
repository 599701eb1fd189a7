// The HTML-to-text pipeline on small inputs that show each quirk.
#include "tools/html_text.h"

#include <gtest/gtest.h>

using namespace ombr::web;

namespace {

TEST(HtmlText, TagsAndEntities) {
  struct {
    std::string_view in, stripped;
  } strip_cases[] = {
      {"<p>a <b>b</b></p>", "a b"},
      {"x > y", "x  y"},
      {"keep <unclosed rest", "keep "},
      {"é<i>ß</i>", "éß"},
  };
  for (auto c : strip_cases) EXPECT_EQ(strip_html_tags(c.in), c.stripped) << c.in;

  struct {
    std::string_view in, decoded;
  } entity_cases[] = {
      {"&amp;lt;b&amp;gt;", "<b>"},
      {"&quot;a&#x27;b&#39;c&quot;", "\"a'b'c\""},
      {"a&nbsp;b&mdash;c&ndash;d", "a b\u2014c\u2013d"},
      {"&#8212; &copy; &AMP;", "&#8212; &copy; &AMP;"},
  };
  for (auto c : entity_cases) EXPECT_EQ(decode_html_entities(c.in), c.decoded) << c.in;

  EXPECT_EQ(extract_href(R"(<a class="x" href="https://e.com/?a=1&amp;b=2">)"),
            "https://e.com/?a=1&amp;b=2");
  EXPECT_EQ(extract_href("<a href='single'>"), std::nullopt);
  EXPECT_EQ(extract_href(R"(<a href="unterminated>)"), std::nullopt);
}

TEST(HtmlText, ElementRemoval) {
  EXPECT_EQ(remove_html_elements("a<SCRIPT>x</ScRiPt>b<script src=1></script>c", "script"), "abc");
  EXPECT_EQ(remove_html_elements("a<script>never closed<p>more", "script"), "a");
  // "<head" also opens "<header": the page's own "</head>" lies before it, so the
  // rest of the page goes.
  EXPECT_EQ(html_to_text("<html><head><title>T</title></head><body><p>kept</p>"
                         "<header>menu</header><p>lost</p></body></html>"),
            "kept");
  EXPECT_EQ(html_to_text(
                "<style>p{}</style>\r\n  <p> one &amp;lt;tag&amp;gt; </p>\n\n\t<p>two</p>\u00a0\n"),
            "one <tag>\ntwo");
}

TEST(HtmlText, CapAtSixThousandBytes) {
  std::string exact(6000, 'a');
  EXPECT_EQ(cap_page_text(exact), exact);
  EXPECT_EQ(cap_page_text(exact + "b"), exact + "\n\n[truncated — 6001 chars total]");
  // Byte 6000 inside a two-byte character: cut before it, note the full length.
  std::string split(5999, 'a');
  split += "éé";
  EXPECT_EQ(cap_page_text(split), std::string(5999, 'a') + "\n\n[truncated — 6003 chars total]");
  EXPECT_EQ(page_text_capped("<p> </p>", "http://x/"), "No readable text found at 'http://x/'");
}

}  // namespace
