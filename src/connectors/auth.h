#pragma once
// Request authorization of the connectors (OpenAPI operation calls, MCP over
// HTTP): the header of each AuthConfig kind, the OAuth 2.0 client-credentials
// grant that runs just before a request, the refresh-token grant after a
// refused one, and the rule for an OpenAPI call refused with status 401: one
// refresh, the new token stored in the registered service, the
// "openapi-token-refreshed" event, one resend.
//
// Header names and values are checked by the HTTP client when the request is
// sent: a name or value that cannot go on the wire (empty, CR/LF, controls)
// fails the request there, as the caller's send error. Credential headers are
// marked so that they never follow a redirect to another origin.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.h"
#include "records/types.h"

namespace ombr {

struct App;
class EventSink;

inline constexpr std::string_view kTokenRefreshedEvent = "openapi-token-refreshed";

// A token endpoint's reply is small; a body past this is not a token reply.
inline constexpr size_t kTokenReplyLimit = size_t{1} << 20;

// A POST of `fields` in that order (http::form_encode) with that content type and no other header
// of its own; it is not sent on to another origin by a redirect, and its reply
// body is cut at kTokenReplyLimit (Head::body_cut).
http::Request token_request(const std::string& token_url,
                            const std::vector<std::pair<std::string, std::string>>& fields);

// Whether a secret of the configuration is still in its sealed form: the
// sealing key could not open it when it was read (a key store that did not
// answer, or another user's key). Such a value is kept so that nothing is lost,
// but it must never go out as a credential: the connectors refuse the call
// with still_sealed_text instead.
bool holds_sealed_secret(const AuthConfig& auth);
// "the stored secrets of '{name}' cannot be opened now: the key they were
// sealed with is not available"
std::string still_sealed_text(std::string_view name);

// Adds the header of a "bearer", "apikey" or "basic" configuration; "none" and
// "oauth2" leave the request as it is. Appends, never replaces.
void apply_auth_header(http::Request& request, const AuthConfig& auth);

// The authorization step every connector request passes just before it is sent.
// "oauth2": the stored access token when set, else a token fetched with the
// client-credentials grant for this request alone (nothing stored), else no
// header. Other kinds: apply_auth_header. Never fails.
void oauth_client_credentials_token(http::Request& request, const AuthConfig& auth,
                                    http::Client& client);

// What a refresh-token grant gave: the new access token, and the new refresh
// token when the provider rotated it (empty when the reply held none).
struct RefreshedToken {
  std::string access_token;
  std::string refresh_token;
};

// The refresh-token grant; nothing unless the kind is "oauth2" with a refresh
// token and a token URL, or when the reply holds no "access_token" text.
std::optional<RefreshedToken> oauth_refresh_token(http::Client& client, const AuthConfig& auth);

// The payload of "openapi-token-refreshed": {"access_token","spec_id"}, with
// "refresh_token" after them when the provider rotated it.
std::string token_refreshed_payload(const RefreshedToken& token, std::string_view spec_id);

// Stores a refreshed token in the first registered OpenAPI service with that id
// when its authorization is "oauth2" (a rotated refresh token replaces the
// stored one); any other record, or none, is left alone.
void store_refreshed_token(App& app, std::string_view spec_id, const RefreshedToken& token);

// What one connector request came to, kept as a value until it is shown: the
// reply's status (0 when no reply came) and the text the caller reports.
struct CallOutcome {
  int status = 0;
  std::string text;
};

// How a connector keeps and announces a token that a refresh gave.
struct TokenRefresh {
  // Keeps the token where the connector's next requests find it.
  std::function<void(const RefreshedToken&)> store;
  // Hears "openapi-token-refreshed" with `id` as its "spec_id"; none: not announced.
  EventSink* events = nullptr;
  std::string id;
  // An OpenAPI service keeps and announces the token before the resend,
  // whatever that gives; an MCP connection only once the resent request
  // succeeded.
  enum class When { BeforeResend, AfterSuccess } when = When::BeforeResend;
};

// The one refused-request rule of the connectors, for a request refused with
// status 401: the refresh-token grant with `auth`, then, with a new token,
// `resend(access_token)` once (it answers whether the resent request
// succeeded), the token kept and announced as `how` says. The event carries
// "refresh_token" only when the provider rotated it. False when the grant gave
// no token: nothing was resent.
bool resend_with_refreshed_token(http::Client& client, const AuthConfig& auth,
                                 const TokenRefresh& how,
                                 const std::function<bool(const std::string&)>& resend);

// The OpenAPI side of that rule: when `first` was refused with 401, refresh with
// `auth`; with a new token, store it in the registered service `spec_id`, emit
// the event and give `resend(token)`; otherwise `first` stands.
CallOutcome refresh_and_resend(App& app, std::string_view spec_id, const AuthConfig& auth,
                               http::Client& client, CallOutcome first,
                               const std::function<CallOutcome(const std::string&)>& resend);

}  // namespace ombr
