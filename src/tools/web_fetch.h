#pragma once
// Page fetch: one web page as plain text, read with a desktop browser's headers;
// pages that refuse automated access or hold almost no text are asked of the
// reader service instead.
#include <chrono>
#include <string>

#include "json/value.h"

namespace ombr::web {

struct FetchSettings {
  std::string reader = "https://r.jina.ai/";  // ends in "/"; the page address follows
  // Each whole request: connecting, redirects, reading the body and turning it
  // into the tool's text.
  std::chrono::milliseconds request_limit{20'000};
  // The most body bytes (decompressed) read of each reply; the rest is neither
  // read nor decompressed, and the page is what came before the cut. The model
  // never sees more than 6000 bytes of it anyway.
  size_t max_body = k_max_body_default;

  static constexpr size_t k_max_body_default = 8u << 20;
};

// Below this many bytes of readable text a successful page counts as empty.
inline constexpr size_t k_min_readable_bytes = 200;

// The tool: fetches args["url"] and answers one text.
std::string fetch_webpage(const json::Value& args, const FetchSettings& settings = {});

}  // namespace ombr::web
