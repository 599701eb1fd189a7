#pragma once
// HTTP status codes as the core writes them in its texts.
#include <string>
#include <string_view>

namespace ombr::http {

// The standard reason phrase of a status ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(int status);

// "HTTP 404", or with the reason phrase "HTTP 404 Not Found": the status as its
// three-digit code. Every "HTTP …" text of the connectors, the model client and
// the page fetcher starts this way.
enum class WithReason { No, Yes };
std::string status_text(int status, WithReason reason = WithReason::Yes);

}  // namespace ombr::http
