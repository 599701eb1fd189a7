#include "engine/dispatch.h"

#include "core/app.h"
#include "tools/builtin.h"
#include "tools/email.h"

namespace ombr {

namespace {

ExternalTools g_external;
std::mutex g_external_mutex;

bool is_search_alias(std::string_view name) {
  return name == "google:search" || name == "google_search";
}

bool offered(const DispatchContext& ctx, std::string_view name) {
  if (!ctx.offered) return false;
  if (is_search_alias(name)) return ctx.offered->contains(std::string_view("web_search"));
  return ctx.offered->contains(name);
}

std::string unknown(std::string_view name) {
  return std::string(kUnknownToolPrefix) + std::string(name);
}

}  // namespace

const ExternalTools& external_tools() {
  std::lock_guard lock(g_external_mutex);
  return g_external;
}

void set_external_tools(ExternalTools tools) {
  std::lock_guard lock(g_external_mutex);
  g_external = tools;
}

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
  // Tool switches are access rights: what the run did not offer is not served.
  if (!offered(ctx, name)) return unknown(name);

  ToolContext tctx;
  if (ctx.allowed_dirs) tctx.allowed_dirs = *ctx.allowed_dirs;
  tctx.web_search_results = ctx.web_search_results;
  tctx.app = ctx.app;

  // 1. Built-in tools and the search aliases.
  if (is_search_alias(name)) {
    if (const BuiltinTool* search = find_builtin_tool("web_search")) {
      json::Value query = json::Value::object();
      query["query"] = alias_search_query(args);
      return search->run(query, tctx);
    }
  } else if (const BuiltinTool* tool = find_builtin_tool(name)) {
    std::string result = tool->run(args, tctx);
    if (name == "compose_email" && !result.starts_with("Error")) {
      // The encoded message waits for the send operation; the model only learns
      // that it is ready (it would otherwise copy, and often damage, the text).
      if (ctx.app) ctx.app->state.pending_email.set(std::move(result));
      return std::string(kEmailComposedText);
    }
    return result;
  }

  const ExternalTools& ext = ctx.external ? *ctx.external : external_tools();

  // 2. OpenAPI operations: first service, first operation of that name.
  if (ext.openapi && ctx.openapi_specs && ctx.app) {
    for (const auto& spec : *ctx.openapi_specs)
      for (const auto& op : spec.operations)
        if (op.name == name) return ext.openapi->call_operation(spec, op, args, *ctx.app);
  }

  // 3. MCP tools, with the connections' mutex held for the whole call.
  if (ctx.mcp.mutex) {
    std::lock_guard lock(*ctx.mcp.mutex);
    if (!ext.mcp || !ctx.mcp.clients || !ctx.app) return unknown(name);
    for (auto& [server_id, client] : *ctx.mcp.clients) {
      if (!client) continue;
      for (const auto& tool : ext.mcp->tools(server_id, *client))
        if (tool.name == name)
          return ext.mcp->call_tool(server_id, *client, std::string(name), args, *ctx.app);
    }
  }
  return unknown(name);
}

}  // namespace ombr
