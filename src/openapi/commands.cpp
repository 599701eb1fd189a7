/*
 * Turns service commands into operations on one shared list, app.state.openapi_specs. Each handler
 * decodes its JSON arguments, leaves through TRY on bad input before it touches the list, and
 * replies with compact JSON. Registered services are reported as summaries, not as the stored
 * records. Reading the tools of documents and signing in leave the list alone.
 */
#include "openapi/commands.h"

#include "core/dispatcher.h"
#include "openapi/oauth_signin.h"
#include "openapi/spec.h"
#include "records/forms.h"
#include "util/clock_id.h"

namespace ombr {

namespace {

Result<std::string> register_openapi_spec(const json::Value& args, App& app) {
  auto a = TRY(arg<RegisterSpecArgs>(args, "args", "register_openapi_spec"));
  // Parsed before an id is drawn or the lock is taken: a failure stores nothing.
  auto ops = TRY(parse_openapi_spec(a.title, a.spec_json));
  RegisteredOpenApiSpec spec{new_clock_id(), std::move(a.title), std::move(a.base_url),
                             std::move(a.auth), std::move(ops)};
  // Taken before the push below, which moves the spec away and leaves nothing to summarise.
  OpenApiSpecSummary summary = openapi_spec_summary(spec);
  app.state.openapi_specs.with(
      [&](std::vector<RegisteredOpenApiSpec>& specs) { specs.push_back(std::move(spec)); });
  return rec::to_compact(summary);
}

// An id that matches nothing still answers null, so removing twice is no error.
Result<std::string> remove_openapi_spec(const json::Value& args, App& app) {
  auto id = TRY(arg<std::string>(args, "id", "remove_openapi_spec"));
  app.state.openapi_specs.with([&](std::vector<RegisteredOpenApiSpec>& specs) {
    std::erase_if(specs, [&](const RegisteredOpenApiSpec& s) { return s.id == id; });
  });
  return reply_null();
}

Result<std::string> list_openapi_specs(const json::Value&, App& app) {
  return rec::to_compact(
      app.state.openapi_specs.with([](const std::vector<RegisteredOpenApiSpec>& specs) {
        return openapi_spec_summaries(specs);
      }));
}

// Replaces the whole list: a registered service absent from the input is gone afterwards, and an
// empty input clears it. The reply holds the kept entries in input order, so three inputs with one
// unparsable document give two summaries.
Result<std::string> set_openapi_specs(const json::Value& args, App& app) {
  auto inputs = TRY(arg<std::vector<SyncOpenAPIInput>>(args, "specs", "set_openapi_specs"));
  std::vector<RegisteredOpenApiSpec> specs;
  std::vector<OpenApiSpecSummary> summaries;
  for (auto& in : inputs) {
    // An entry whose document does not parse is dropped without a word.
    auto spec = build_registered_spec(std::move(in.id), std::move(in.title), std::move(in.base_url),
                                      in.spec_json, std::move(in.auth));
    if (!spec) continue;
    summaries.push_back(openapi_spec_summary(*spec));
    specs.push_back(std::move(*spec));
  }
  // Stored in one step after all the parsing, so other commands see the old list or the new one,
  // not a half-built one.
  app.state.openapi_specs.set(std::move(specs));
  return rec::to_compact(summaries);
}

Result<std::string> get_spec_tools_command(const json::Value& args, App&) {
  auto specs = TRY(arg<std::vector<json::Value>>(args, "specs", "get_spec_tools"));
  return rec::to_compact(get_spec_tools(specs));
}

Result<std::string> oauth2_authorize_command(const json::Value& args, App& app) {
  auto a = TRY(arg<OAuth2AuthorizeArgs>(args, "args", "oauth2_authorize"));
  return rec::to_compact(TRY(oauth2_authorize(a, app)));
}

}  // namespace

void register_openapi_commands(Dispatcher& d) {
  d.add("register_openapi_spec", CommandKind::Async, register_openapi_spec);
  d.add("remove_openapi_spec", CommandKind::Async, remove_openapi_spec);
  d.add("list_openapi_specs", CommandKind::Async, list_openapi_specs);
  d.add("set_openapi_specs", CommandKind::Async, set_openapi_specs);
  d.add("get_spec_tools", CommandKind::Sync, get_spec_tools_command);
  d.add("oauth2_authorize", CommandKind::Async, oauth2_authorize_command);
}

}  // namespace ombr
