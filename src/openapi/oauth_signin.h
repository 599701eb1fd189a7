#pragma once
// The OAuth 2.0 sign-in: the authorization-code grant in the system browser.
// The provider's page is opened through the injected URL opener; the browser's
// redirect comes back to a listener on 127.0.0.1 (port chosen by the system);
// the code is exchanged at the token endpoint and the tokens are returned.
//
// The sign-in is bound to its browser round trip: a random `state` is sent and
// must come back, PKCE S256 ties the code to this sign-in, only "GET /callback"
// is taken as the redirect, each connection gets a read deadline so that an
// idle one cannot hold the listener, and a reply without an access token is a
// failure.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "records/types.h"
#include "util/result.h"

namespace ombr {

struct App;

inline constexpr std::string_view kAuthorizedPage =
    "<html><body style='font-family:sans-serif;text-align:center;padding:60px'><h2>\xE2\x9C\x93 "
    "Authorized!</h2><p>You can close this tab and return to Ombrevia.</p></body></html>";
inline constexpr std::string_view kNoCodePage =
    "<html><body style='font-family:sans-serif;text-align:center;padding:60px'><h2>\xE2\x9A\xA0 No "
    "code received</h2><p>Authorization failed. Close this tab and try again.</p></body></html>";
inline constexpr std::string_view kAuthorizationTimedOut =
    "Authorization timed out after 5 minutes";

// What a redirect request carries, read from its first line.
struct CallbackRequest {
  std::string method;
  std::string path;                 // the target before its "?"
  std::optional<std::string> code;  // the first "code" pair of the query
  std::optional<std::string> state;
};
CallbackRequest parse_callback_request(std::string_view bytes);

// The query part of a request target decoded as a form: the value of the first
// pair with that name.
std::optional<std::string> form_value(std::string_view query, std::string_view name);

// The authorization URL opened in the browser.
std::string authorization_url(const OAuth2AuthorizeArgs& args, std::string_view redirect_uri,
                              std::string_view state, std::string_view code_challenge);

// base64url (no padding) of the SHA-256 of the verifier.
std::string pkce_challenge(std::string_view verifier);

// The command's body. The wait is App::limits.oauth_wait (300 s in the app).
Result<OAuthTokens> oauth2_authorize(const OAuth2AuthorizeArgs& args, App& app);

}  // namespace ombr
