#pragma once
// Page fetch: one web page as plain text, read with a desktop browser's headers;
// pages that refuse automated access or hold almost no text are asked of the
// reader service instead.
#include <chrono>
#include <string>

#include "json/value.h"

namespace ombr::web {

struct FetchSettings {
  std::string reader = "https://r.jina.ai/";        // ends in "/"; the page address follows
  std::chrono::milliseconds request_limit{20'000};  // each whole request
};

// Below this many bytes of readable text a successful page counts as empty.
inline constexpr size_t k_min_readable_bytes = 200;

// The tool: fetches args["url"] and answers one text.
std::string fetch_webpage(const json::Value& args, const FetchSettings& settings = {});

}  // namespace ombr::web
