#include "openapi/call.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "connectors/auth.h"
#include "core/app.h"
#include "http/status.h"
#include "util/base64.h"
#include "util/duration.h"
#include "util/text.h"
#include "json/doc.h"
#include "json/writer.h"
#include "tools/builtin.h"

namespace ombr {

namespace {

// The argument of that name when it is a text.
const std::string* text_arg(const json::Value& args, std::string_view name) {
  return args.is_object() ? args.find_string(name) : nullptr;
}

// Each input of the operation whose "in" is exactly `location`, in order.
template <class F>
void for_each_input(const json::Value& params, std::string_view location, F&& fn) {
  if (!params.is_array()) return;
  for (const json::Value& p : params.as_array()) {
    const std::string* where = p.find_string("in");
    const std::string* name = p.find_string("name");
    if (where && name && *where == location) fn(*name);
  }
}

bool is_placeholder(std::string_view raw) {
  return raw.size() < 20 || raw.find('[') != std::string_view::npos ||
         raw.find("PASTE") != std::string_view::npos;
}

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// A short text as it stands; a long one (a long URL in it) cut like a reply.
std::string cut_text(std::string text) {
  return cut_result_text(text, text.size());
}

std::string request_error(const http::Error& e, std::string_view url) {
  if (e.timed_out && e.connecting)
    return fmt::format("Request error: could not connect to the service within {} ({})",
                       duration_text(e.limit), url);
  if (e.timed_out)
    return fmt::format("Request error: the service did not answer within {} ({})",
                       duration_text(e.limit), url);
  std::string out = "Request error: " + e.text;
  if (!e.detail.empty() && e.detail != e.text) out += "\n  caused by: " + e.detail;
  return out;
}

// Why a piece of the document cannot stand in a URL as it is, or nothing.
std::optional<std::string_view> unsendable_in_url(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return "it holds a blank or a control character";
  return std::nullopt;
}

// The text a path value puts into the path: a text as it is, a number's or a
// boolean's JSON text; nothing for other values (the placeholder stays).
std::optional<std::string> path_value(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) return v->as_string();
  if (v->is_number() || v->is_bool()) return json::write_compact(*v);
  return std::nullopt;
}

}  // namespace

bool looks_like_raw_message(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos ||
         text.find(": ") != std::string_view::npos;
}

json::Value prepare_openapi_arguments(std::string_view name, const json::Value& args,
                                      AppState& state) {
  std::optional<std::string> pending = state.pending_email.copy();
  const std::string* raw_arg = text_arg(args, "raw");
  std::string_view raw = raw_arg ? std::string_view(*raw_arg) : std::string_view();
  if (text::to_lower(name).find("sendmessage") != std::string::npos && is_placeholder(raw)) {
    if (!pending) return args;
    json::Value out = args;
    if (out.is_object()) out["raw"] = *pending;
    // Cleared whatever it holds by now: a message is sent at most once.
    state.pending_email.set(std::nullopt);
    return out;
  }
  if (raw_arg && looks_like_raw_message(raw)) {
    json::Value out = args;
    out["raw"] = base64url_unpadded(raw);
    return out;
  }
  return args;
}

std::vector<std::pair<std::string, std::string>> collect_query_params(const json::Value& params,
                                                                      const json::Value& args) {
  std::vector<std::pair<std::string, std::string>> out;
  for_each_input(params, "query", [&](const std::string& name) {
    const json::Value* v = args.is_object() ? args.find(name) : nullptr;
    if (!v) return;
    if (v->is_string())
      out.emplace_back(name, v->as_string());
    else if (v->is_i64())
      out.emplace_back(name, std::to_string(v->as_i64()));
    else if (v->is_u64() && v->as_u64() <= uint64_t(std::numeric_limits<int64_t>::max()))
      out.emplace_back(name, std::to_string(v->as_u64()));
  });
  return out;
}

Result<std::string> build_openapi_url(const RegisteredOpenApiSpec& spec, const OpenApiOperation& op,
                                      const json::Value& args) {
  std::string path = op.path;
  std::string refused;
  for_each_input(op.parameters, "path", [&](const std::string& name) {
    std::optional<std::string> value = path_value(args.is_object() ? args.find(name) : nullptr);
    if (!value) return;
    // One segment each: "/" is encoded, and a dot segment would climb the path.
    if (*value == "." || *value == "..") {
      if (refused.empty()) refused = name;
      return;
    }
    const std::string placeholder = "{" + name + "}";
    const std::string encoded = http::percent_encode(*value);
    for (size_t at = path.find(placeholder); at != std::string::npos;
         at = path.find(placeholder, at + encoded.size()))
      path.replace(at, placeholder.size(), encoded);
  });
  if (!refused.empty())
    return fail(
        fmt::format("Request error: the path value of '{}' may not be \".\" or \"..\"", refused));

  std::string_view base = without_trailing_slashes(spec.base_url);
  std::string url = std::string(base) + path;
  auto query = collect_query_params(op.parameters, args);
  for (size_t i = 0; i < query.size(); ++i) {
    // The name goes as the document spells it: one that cannot stand in a URL
    // is the document's fault, and a "#" would end the query there (what
    // follows would never reach the service).
    const std::string& name = query[i].first;
    auto why = unsendable_in_url(name);
    if (!why && name.find('#') != std::string::npos)
      why = "it holds \"#\", which would end the query";
    if (why)
      return fail(fmt::format(
          "Request error: the query parameter name '{}' cannot be sent in a URL: {}", name, *why));
    url += i == 0 ? '?' : '&';
    url += name + "=" + http::percent_encode(query[i].second);
  }

  auto origin = http::url_origin(base);
  if (!origin)
    return fail(fmt::format(
        "Request error: the service's base URL is not an http or https URL ({})", spec.base_url));
  if (auto why = unsendable_in_url(op.path))
    return fail(fmt::format("Request error: the operation's path '{}' cannot be sent in a URL: {}",
                            op.path, *why));
  auto url_origin = http::url_origin(url);
  if (!url_origin) return fail(fmt::format("Request error: {} is not a valid URL", url));
  if (url_origin != origin)
    return fail(
        fmt::format("Request error: the URL {} leaves the service's origin {}", url, *origin));
  return url;
}

http::Request begin_openapi_request(const OpenApiOperation& op, std::string url) {
  http::Request r;
  const std::string& m = op.method;
  r.method = (m == "GET" || m == "PUT" || m == "POST" || m == "PATCH" || m == "DELETE") ? m : "GET";
  r.url = std::move(url);
  r.stay_on_origin = true;
  r.max_body = kOpenApiReplyLimit;
  return r;
}

void finish_openapi_request(http::Request& request, const OpenApiOperation& op,
                            const json::Value& args) {
  request.header("User-Agent", std::string(kOpenApiUserAgent));
  request.header("Accept", "application/json");
  json::Value body = json::Value::object();
  bool any = false;
  for_each_input(op.parameters, "body", [&](const std::string& name) {
    const json::Value* v = args.is_object() ? args.find(name) : nullptr;
    if (!v) return;
    body[name] = *v;
    any = true;
  });
  if (any) {
    request.body = json::write_compact(body);
    request.header("Content-Type", "application/json");
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    request.header("Content-Type", "application/json");
  }
}

CallOutcome call_openapi_operation(http::Client& client, const http::Request& request) {
  std::optional<int> status;  // once the reply's head is in
  std::string body;
  auto done = client.stream(
      request, [&](const http::Head& h) { status = h.status; },
      [&](std::string_view piece) {
        body.append(piece);
        return true;
      });
  // Every text of a reply that came starts "HTTP {status}".
  auto reply = [](int code, std::string rest) {
    return CallOutcome{code, http::status_text(code, http::WithReason::No) + rest};
  };
  if (!done) {
    const http::Error& e = done.error();
    if (status && e.timed_out)
      return reply(*status, " \xE2\x80\x94 read error: the reply did not end within " +
                                duration_text(e.limit));
    if (status && (e.kind == http::Error::Kind::Body || e.kind == http::Error::Kind::Decode))
      return reply(*status, " \xE2\x80\x94 read error: " + e.text);
    return CallOutcome{0, cut_text(request_error(e, request.url))};
  }
  if (done->body_cut)
    return reply(done->status,
                 fmt::format(" \xE2\x80\x94 read error: the reply is larger than {} MiB",
                             kOpenApiReplyLimit >> 20));
  std::string text = http::decode_text(body, done->content_type());
  std::string().swap(body);
  // Cut as every tool result is, without writing the whole pretty text first.
  std::string head = http::status_text(done->status, http::WithReason::No) + "\n";
  const size_t prefix = head.size(), keep = kToolResultLimit + 1;
  auto v = json::parse(text, json::ParseLimits{kOpenApiMaxValues});
  if (!v && v.error().over_budget)
    return reply(done->status, " \xE2\x80\x94 read error: " + v.error().message);
  if (v) {
    std::string().swap(text);
    json::TextHead pretty = json::write_pretty_head(*v, keep);
    head += pretty.head;
    return CallOutcome{done->status, cut_result_text(head, prefix + pretty.size)};
  }
  head.append(text, 0, keep);
  return CallOutcome{done->status, cut_result_text(head, prefix + text.size())};
}

std::string run_openapi_operation(const RegisteredOpenApiSpec& spec, const OpenApiOperation& op,
                                  const json::Value& args, App& app) {
  // A secret that could not be opened is never sent in its sealed form.
  if (holds_sealed_secret(spec.auth)) return "Request error: " + still_sealed_text(spec.title);
  json::Value sent = prepare_openapi_arguments(op.name, args, app.state);
  auto url = build_openapi_url(spec, op, sent);
  if (!url) return cut_text(url.error());

  http::Client& client = openapi_client(app.limits);
  http::Request request = begin_openapi_request(op, *url);
  oauth_client_credentials_token(request, spec.auth, client);
  finish_openapi_request(request, op, sent);
  CallOutcome outcome =
      refresh_and_resend(app, spec.id, spec.auth, client, call_openapi_operation(client, request),
                         [&](const std::string& token) {
                           http::Request again = begin_openapi_request(op, *url);
                           again.header("Authorization", "Bearer " + token);
                           finish_openapi_request(again, op, sent);
                           return call_openapi_operation(client, again);
                         });
  return std::move(outcome.text);
}

http::Client& openapi_client(const Limits& limits) {
  // Kept for the life of the process (never destroyed: a call may still be
  // under way on another thread while the process exits).
  static std::mutex mutex;
  static auto* clients = new std::map<std::pair<int64_t, int64_t>, std::unique_ptr<http::Client>>();
  std::lock_guard lock(mutex);
  auto& slot = (*clients)[{limits.openapi_connect.count(), limits.openapi_call.count()}];
  if (!slot) {
    http::Options options;
    options.connect_timeout = limits.openapi_connect;
    options.total_timeout = limits.openapi_call;
    options.keep_connections = true;
    // Nothing in these options can be refused: no headers, no cookie store.
    slot = std::make_unique<http::Client>(http::Client::create(std::move(options)).value());
  }
  return *slot;
}

}  // namespace ombr
