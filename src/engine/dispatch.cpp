#include "engine/dispatch.h"

#include "core/app.h"
#include "tools/builtin.h"
#include "tools/email.h"

namespace ombr {

namespace {

bool is_search_alias(std::string_view name) {
  return name == "google:search" || name == "google_search";
}

std::string unknown(std::string_view name) {
  return std::string(kUnknownToolPrefix) + std::string(name);
}

// The source that offered `name` in the run; the search aliases fall back on
// the built-in web_search when nothing offered their own name.
const ToolSource* source_of(const DispatchContext& ctx, std::string_view name) {
  if (!ctx.access) return nullptr;
  if (auto it = ctx.access->find(name); it != ctx.access->end()) return &it->second;
  if (!is_search_alias(name)) return nullptr;
  auto search = ctx.access->find(std::string_view("web_search"));
  if (search == ctx.access->end() || search->second.kind != ToolSource::Kind::Builtin)
    return nullptr;
  return &search->second;
}

std::string run_builtin(std::string_view name, const json::Value& args,
                        const DispatchContext& ctx) {
  ToolContext tctx;
  if (ctx.allowed_dirs) tctx.allowed_dirs = *ctx.allowed_dirs;
  tctx.web_search_results = ctx.web_search_results;
  tctx.app = ctx.app;
  if (is_search_alias(name)) {
    const BuiltinTool* search = find_builtin_tool("web_search");
    if (!search) return unknown(name);
    json::Value query = json::Value::object();
    query["query"] = alias_search_query(args);
    return search->run(query, tctx);
  }
  const BuiltinTool* tool = find_builtin_tool(name);
  if (!tool) return unknown(name);
  if (name == "compose_email") {
    // The encoded message waits for the send operation; the model only learns
    // that it is ready (it would otherwise copy, and often damage, the text).
    auto encoded = encode_email(args);
    if (!encoded) return std::move(encoded.error());
    if (ctx.app) ctx.app->state.pending_email.set(std::move(*encoded));
    return std::string(kEmailComposedText);
  }
  return tool->run(args, tctx);
}

std::string run_operation(std::string_view name, const ToolSource& source, const json::Value& args,
                          const DispatchContext& ctx, const ExternalTools& ext) {
  if (!ext.openapi || !ctx.openapi_specs || !ctx.app) return unknown(name);
  if (source.spec >= ctx.openapi_specs->size()) return unknown(name);
  const RegisteredOpenApiSpec& spec = (*ctx.openapi_specs)[source.spec];
  if (source.operation >= spec.operations.size()) return unknown(name);
  const OpenApiOperation& op = spec.operations[source.operation];
  if (op.name != name) return unknown(name);
  return ext.openapi->call_operation(spec, op, args, *ctx.app);
}

// Held for the whole call: the connection's requests must not overlap, and a
// connection replaced meanwhile is found under its key at the time of the call.
std::string run_mcp_tool(std::string_view name, const ToolSource& source, const json::Value& args,
                         const DispatchContext& ctx, const ExternalTools& ext) {
  if (!ctx.mcp || !ext.mcp || !ctx.app) return unknown(name);
  return ctx.mcp->with([&](McpClientMap& clients) {
    auto it = clients.find(source.server_id);
    if (it == clients.end() || !it->second) return unknown(name);
    return ext.mcp->call_tool(source.server_id, *it->second, std::string(name), args, *ctx.app);
  });
}

}  // namespace

std::string alias_search_query(const json::Value& args) {
  if (args.is_object()) {
    if (const json::Value* q = args.find("queries");
        q && q->is_array() && !q->as_array().empty() && q->as_array().front().is_string())
      return q->as_array().front().as_string();
    if (const std::string* q = args.find_string("query")) return *q;
  }
  return {};
}

std::string execute_tool_call(std::string_view name, const json::Value& args,
                              const DispatchContext& ctx) {
  // Tool switches are access rights: what the run did not offer is not served,
  // and a name runs only in the source that offered it in this run.
  const ToolSource* source = source_of(ctx, name);
  if (!source) return unknown(name);
  const ExternalTools ext = ctx.app ? ctx.app->external : ExternalTools{};
  switch (source->kind) {
    case ToolSource::Kind::Builtin:
      return run_builtin(name, args, ctx);
    case ToolSource::Kind::OpenApi:
      return run_operation(name, *source, args, ctx, ext);
    case ToolSource::Kind::Mcp:
      return run_mcp_tool(name, *source, args, ctx, ext);
  }
  return unknown(name);
}

}  // namespace ombr
