/*
 * Puts credentials on connector requests and obtains OAuth 2.0 tokens for them. Before a send,
 * oauth_client_credentials_token sets the header from the configuration, fetching a token when
 * none is stored. After a 401, refresh_and_resend goes through resend_with_refreshed_token, which
 * runs the refresh grant, has the new token kept and announced, and resends once. Both grants use
 * token_request and post_for_json, so they share one redirect rule and one size limit. A failed
 * grant raises no error: the request goes out without a header, or the first outcome stands.
 */
#include "connectors/auth.h"

#include <fmt/format.h>

#include "core/app.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/sealer.h"
#include "util/base64.h"

namespace ombr {

namespace {

// The reply of a token endpoint read as JSON whatever its status; nullopt when
// the request could not be made or the body is not JSON.
std::optional<json::Value> post_for_json(http::Client& client, const http::Request& request) {
  auto reply = client.send(request);
  // The status is not checked here: an error reply with a JSON body gets through, and the callers
  // turn it down because it has no access_token.
  if (!reply || reply->body_cut) return std::nullopt;
  auto value = json::parse(reply->text());
  if (!value) return std::nullopt;
  return std::move(*value);
}

const std::string* text_member(const json::Value& v, std::string_view key) {
  return v.find_string(key);
}

}  // namespace

http::Request token_request(const std::string& token_url,
                            const std::vector<std::pair<std::string, std::string>>& fields) {
  http::Request r = http::Request::post_form(token_url, fields);
  // The form carries secrets (client secret, codes, refresh tokens): a 307 or
  // 308 redirect must not take it to another host.
  r.stay_on_origin = true;
  r.max_body = kTokenReplyLimit;
  return r;
}

bool holds_sealed_secret(const AuthConfig& auth) {
  return std::visit(
      [](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AuthBearer>) {
          return Sealer::is_sealed(a.bearer_token);
        } else if constexpr (std::is_same_v<T, AuthApiKey>) {
          return Sealer::is_sealed(a.api_key_value);
        } else if constexpr (std::is_same_v<T, AuthBasic>) {
          return Sealer::is_sealed(a.basic_password);
        } else if constexpr (std::is_same_v<T, AuthOAuth2>) {
          // One sealed field is enough, even when the access token itself is readable, because a
          // later refresh would send the other two.
          return Sealer::is_sealed(a.client_secret) || Sealer::is_sealed(a.access_token) ||
                 Sealer::is_sealed(a.refresh_token);
        } else {
          // A new kind that carries a secret needs its own branch above; without one it lands here
          // and counts as not sealed.
          return false;
        }
      },
      auth);
}

std::string still_sealed_text(std::string_view name) {
  return fmt::format(
      "the stored secrets of '{}' cannot be opened now: the key they were sealed with is not "
      "available",
      name);
}

void apply_auth_header(http::Request& request, const AuthConfig& auth) {
  if (const auto* b = std::get_if<AuthBearer>(&auth)) {
    request.header("Authorization", "Bearer " + b->bearer_token);
  } else if (const auto* k = std::get_if<AuthApiKey>(&auth)) {
    // Marked as a credential: an API key must not follow a redirect elsewhere.
    request.credential(k->api_key_header, k->api_key_value);
  } else if (const auto* b = std::get_if<AuthBasic>(&auth)) {
    // The pair is joined first and encoded as a whole: user "a" with password "b" gives "Basic
    // YTpi".
    request.header("Authorization",
                   "Basic " + base64_standard(b->basic_username + ":" + b->basic_password));
  }
}

void oauth_client_credentials_token(http::Request& request, const AuthConfig& auth,
                                    http::Client& client) {
  const auto* o = std::get_if<AuthOAuth2>(&auth);
  if (!o) return apply_auth_header(request, auth);
  // No expiry is tracked. A stale token is sent as it is, and the server's 401 is what leads to a
  // refresh.
  if (!o->access_token.empty()) {
    request.header("Authorization", "Bearer " + o->access_token);
    return;
  }
  if (o->token_url.empty() || o->client_id.empty()) return;
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "client_credentials"},
      {"client_id", o->client_id},
      {"client_secret", o->client_secret},
  };
  if (!o->scope.empty()) fields.emplace_back("scope", o->scope);
  auto reply = post_for_json(client, token_request(o->token_url, fields));
  // The caller then sees the server's answer to a request without credentials, not a token error.
  if (!reply) return;
  if (const std::string* token = text_member(*reply, "access_token"))
    request.header("Authorization", "Bearer " + *token);
}

std::optional<RefreshedToken> oauth_refresh_token(http::Client& client, const AuthConfig& auth) {
  const auto* o = std::get_if<AuthOAuth2>(&auth);
  if (!o || o->refresh_token.empty() || o->token_url.empty()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"},
      {"refresh_token", o->refresh_token},
      {"client_id", o->client_id},
  };
  // A client without a secret leaves the field out, while the client-credentials form sends it
  // even when empty.
  if (!o->client_secret.empty()) fields.emplace_back("client_secret", o->client_secret);
  if (!o->scope.empty()) fields.emplace_back("scope", o->scope);
  auto reply = post_for_json(client, token_request(o->token_url, fields));
  if (!reply) return std::nullopt;
  const std::string* token = text_member(*reply, "access_token");
  if (!token) return std::nullopt;
  // The refresh token starts empty, which the payload and the store both read as "not rotated".
  RefreshedToken out{*token, {}};
  // A provider that rotates refresh tokens invalidates the old one: keep the new.
  if (const std::string* next = text_member(*reply, "refresh_token")) out.refresh_token = *next;
  return out;
}

std::string token_refreshed_payload(const RefreshedToken& token, std::string_view spec_id) {
  json::Writer w(json::Form::Compact);
  w.begin_object();
  w.key("access_token");
  w.string(token.access_token);
  w.key("spec_id");
  w.string(spec_id);
  if (!token.refresh_token.empty()) {
    w.key("refresh_token");
    w.string(token.refresh_token);
  }
  w.end_object();
  return w.take();
}

void store_refreshed_token(App& app, std::string_view spec_id, const RefreshedToken& token) {
  // The service is looked up by id at this point because the list may have changed while the token
  // request ran; if it is gone, nothing is stored.
  app.state.openapi_specs.with([&](std::vector<RegisteredOpenApiSpec>& specs) {
    for (auto& spec : specs) {
      if (spec.id != spec_id) continue;
      if (auto* o = std::get_if<AuthOAuth2>(&spec.auth)) {
        o->access_token = token.access_token;
        // Overwriting with an empty value would lose the stored refresh token, and
        // oauth_refresh_token would then give up at once on the next 401.
        if (!token.refresh_token.empty()) o->refresh_token = token.refresh_token;
      }
      return;
    }
  });
}

bool resend_with_refreshed_token(http::Client& client, const AuthConfig& auth,
                                 const TokenRefresh& how,
                                 const std::function<bool(const std::string&)>& resend) {
  std::optional<RefreshedToken> token = oauth_refresh_token(client, auth);
  if (!token) return false;
  // Only a rotated refresh token travels with the event, so the stored settings
  // keep the one the provider will accept next.
  RefreshedToken announced = *token;
  // A provider may return the same refresh token. With "r1" stored, a reply of "r1" is announced
  // without it, while "r2" is announced. The store callback still gets the full token.
  if (const auto* o = std::get_if<AuthOAuth2>(&auth); o && o->refresh_token == token->refresh_token)
    announced.refresh_token.clear();
  // Storing comes before the event, so a listener that reads the settings finds the new token
  // there.
  auto keep = [&] {
    if (how.store) how.store(*token);
    if (how.events)
      how.events->emit(kTokenRefreshedEvent, token_refreshed_payload(announced, how.id));
  };
  // Keeping the token first means a rotated refresh token survives a resend that fails; with
  // AfterSuccess, a failed resend leaves it unkept.
  if (how.when == TokenRefresh::When::BeforeResend) keep();
  bool succeeded = resend(token->access_token);
  if (how.when == TokenRefresh::When::AfterSuccess && succeeded) keep();
  // True says that the request was resent, not that it succeeded.
  return true;
}

CallOutcome refresh_and_resend(App& app, std::string_view spec_id, const AuthConfig& auth,
                               http::Client& client, CallOutcome first,
                               const std::function<CallOutcome(const std::string&)>& resend) {
  // Other failures, such as 403 or status 0 for no reply, are returned untouched.
  if (first.status != 401) return first;
  TokenRefresh how{
      .store = [&](const RefreshedToken& token) { store_refreshed_token(app, spec_id, token); },
      .events = &app.events,
      .id = std::string(spec_id),
  };
  // The result can be ignored: the callback replaces the first outcome only when it runs, so
  // without a new token the 401 stands. A second 401 is returned as it is.
  resend_with_refreshed_token(client, auth, how, [&](const std::string& token) {
    first = resend(token);
    return first.status >= 200 && first.status <= 299;
  });
  return first;
}

}  // namespace ombr
