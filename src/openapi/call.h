#pragma once
// Calling one OpenAPI operation for the model: the arguments' last-minute
// rewriting (the pending e-mail, the "raw" encoding), the request built from the
// operation, the reply as text, and the refused-call refresh. Every outcome is a
// text for the model; a call never fails as a call.
//
// Safety: path values (texts, and the JSON text of numbers and booleans) are
// percent-encoded as one segment and "." or ".." are refused; a URL whose
// origin is not the base URL's (a document path such as "@other.host/x") is
// refused; the request never follows a redirect to another origin, so
// credentials stay with the service. TLS is always verified. Every request has
// a connect limit and a whole-request limit (Limits::openapi_connect,
// Limits::openapi_call), token requests included.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/auth.h"
#include "core/app_state.h"
#include "engine/dispatch.h"
#include "http/client.h"
#include "json/value.h"
#include "util/result.h"
#include "util/version.h"

namespace ombr {

struct App;
struct Limits;

inline constexpr std::string_view kOpenApiUserAgent = kAppUserAgent;

// The most reply body an operation call takes; past it the call answers
// "HTTP {} — read error: the reply is larger than 16 MiB" (the model is shown
// 6000 bytes of a result in any case).
inline constexpr size_t kOpenApiReplyLimit = size_t{16} << 20;

// True when the text holds a line feed, a carriage return or ": ".
bool looks_like_raw_message(std::string_view text);

// The arguments to send: for an operation whose lower-cased name holds
// "sendmessage", a placeholder "raw" (missing, under 20 bytes, holding "[" or
// "PASTE") is replaced by the pending e-mail, which is then cleared; any "raw"
// text that looks like a message is sent base64url-encoded without padding.
json::Value prepare_openapi_arguments(std::string_view name, const json::Value& args,
                                      AppState& state);

// The complete URL: the base URL without trailing '/', the path with its
// placeholders filled (percent-encoded), and the query. Fails with a
// "Request error: ..." text that says what is wrong: a "." or ".." path value, a
// query parameter name or a document path that cannot stand in a URL, or a URL
// that leaves the base URL's origin.
Result<std::string> build_openapi_url(const RegisteredOpenApiSpec& spec, const OpenApiOperation& op,
                                      const json::Value& args);

// The query pairs: query parameters whose argument is a text or a 64-bit integer.
std::vector<std::pair<std::string, std::string>> collect_query_params(const json::Value& params,
                                                                      const json::Value& args);

// Method and URL of the request; headers and body come after authorization.
http::Request begin_openapi_request(const OpenApiOperation& op, std::string url);
// Adds User-Agent, Accept and the JSON body of the "body" inputs (or only the
// Content-Type for POST, PUT and PATCH).
void finish_openapi_request(http::Request& request, const OpenApiOperation& op,
                            const json::Value& args);

// The most values (every scalar, key, array and object) read from one reply
// to pretty-print it: a reply of small values takes far more memory as a tree
// than as text, so past this it is refused, not shown.
inline constexpr uint64_t kOpenApiMaxValues = 1'000'000;

// Sends the request. The outcome's text: "HTTP {}\n{}" (a JSON body
// pretty-printed with sorted keys; cut as every tool result is, see
// cut_result_text, and never built whole when longer), "HTTP {} — read error:
// {}" (also for a body over kOpenApiReplyLimit or kOpenApiMaxValues, or one
// that did not end in time), or "Request error: {}" with its causes or the time limit that ran out
// (status 0).
CallOutcome call_openapi_operation(http::Client& client, const http::Request& request);

// The client of every operation call and of the token requests made for it:
// one for the whole process (per set of limits), which keeps its connections
// and reuses them for later calls to the same origin, from any thread. Its
// limits: Limits::openapi_connect to connect, Limits::openapi_call for each
// whole request.
http::Client& openapi_client(const Limits& limits);

// The whole call: arguments, request, authorization, send, and the one refresh
// and resend on a 401.
std::string run_openapi_operation(const RegisteredOpenApiSpec& spec, const OpenApiOperation& op,
                                  const json::Value& args, App& app);

// The engine's door to the operations (installed at start-up).
class OpenApiConnector final : public OpenApiCaller {
 public:
  std::string call_operation(const RegisteredOpenApiSpec& spec, const OpenApiOperation& op,
                             const json::Value& args, App& app) override {
    return run_openapi_operation(spec, op, args, app);
  }
};

}  // namespace ombr
