#pragma once
// The plain HTML-to-text pipeline of the web tools. It is deliberately naive
// (text search over the markup, no parser): the model sees exactly what these
// steps make of a page, quirks included.
#include <optional>
#include <string>
#include <string_view>

namespace ombr::web {

// Largest text the page tools return before the truncation note, in bytes.
inline constexpr size_t k_page_text_limit = 6000;

// The value of the first href="..." in a tag's text (double quotes only; no
// entity decoding).
std::optional<std::string> extract_href(std::string_view tag);

// Drops every "<...>" run; a stray ">" is dropped too and an unclosed "<" drops
// the rest.
std::string strip_html_tags(std::string_view html);

// Decodes &amp; &lt; &gt; &quot; &#x27; &#39; &nbsp; &mdash; &ndash; in that
// order, one pass each (so "&amp;lt;" ends as "<"); nothing else.
std::string decode_html_entities(std::string_view text);

// Removes each element whose tag name begins with `name` (ASCII case ignored),
// from its opening "<name" through its "</name>", or to the end when unclosed.
std::string remove_html_elements(std::string_view html, std::string_view name);

// script, style and head removed, tags stripped, entities decoded, each line
// trimmed, empty lines dropped.
std::string html_to_text(std::string_view html);

// The text cut to k_page_text_limit bytes at a character boundary, followed by
// "\n\n[truncated — N chars total]" when it was longer.
std::string cap_page_text(std::string_view text);

// The tool text for a page read directly: its readable text, capped, or
// "No readable text found at '{url}'".
std::string page_text_capped(std::string_view html, std::string_view url);
// The same for text that has already been through html_to_text.
std::string readable_text_capped(std::string_view text, std::string_view url);

}  // namespace ombr::web
