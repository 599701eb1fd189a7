#include "engine/send_message.h"

#include "core/app.h"
#include "core/file_commands.h"
#include "engine/agent.h"
#include "engine/assembly.h"
#include "engine/preselect.h"
#include "util/base64.h"
#include "util/fs.h"

namespace ombr {

std::vector<std::string> encode_image_files(const std::vector<std::string>& paths) {
  std::vector<std::string> images;
  for (const auto& path : paths) {
    auto bytes = read_file_bytes(path, kImageFileLimit);
    if (!bytes) continue;
    images.push_back(base64_standard(*bytes));
  }
  return images;
}

std::optional<ChatOptions> chat_options_of(const SendMessageArgs& a) {
  if (!a.temperature && !a.top_p && !a.top_k && !a.repeat_penalty && !a.seed && !a.num_ctx &&
      !a.num_predict && !a.stop)
    return std::nullopt;
  ChatOptions o;
  o.temperature = a.temperature;
  o.top_p = a.top_p;
  o.top_k = a.top_k;
  o.repeat_penalty = a.repeat_penalty;
  o.seed = a.seed;
  o.num_ctx = a.num_ctx;
  o.num_predict = a.num_predict;
  o.stop = a.stop;
  return o;
}

Status send_message(const SendMessageArgs& args, App& app) {
  AppState& state = app.state;
  std::string host = state.ollama_host.copy();

  ChatMessage user;
  user.role = "user";
  user.content = args.message;
  if (!args.image_paths.empty()) {
    auto images = encode_image_files(args.image_paths);
    if (!images.empty()) user.images = std::move(images);
  }
  state.conversation.with([&](std::vector<ChatMessage>& conv) { conv.push_back(std::move(user)); });

  // Tool switches are access rights: every page tool of the turn stays callable,
  // also one that pre-selection leaves out of what the model is shown. Each name
  // is served by the source that offered it first; later ones are left out.
  ToolOffer offer;
  offer.tools =
      preselect_tools({host, args.model, args.message, offer.claim(builtin_tools(args.tools))},
                      app.limits.preselect_request);
  // One copy of the registered services both lists the turn's operations and
  // serves their calls: a push while the turn runs does not reach it.
  std::vector<RegisteredOpenApiSpec> specs = state.openapi_specs.copy();
  offer.add(collect_openapi_tool_schemas(specs));
  offer.add(collect_mcp_tool_schemas(app.external.mcp, state.mcp_clients,
                                     args.enabled_mcp_server_ids, args.disabled_mcp_tools));

  AgentRunRequest req{.app = app, .conversation = state.conversation, .mcp = state.mcp_clients};
  req.access = std::move(offer.access);
  req.left_out = std::move(offer.left_out);
  req.host = std::move(host);
  req.model = args.model;
  req.system_prompt = args.system_prompt;
  req.tools = std::move(offer.tools);
  req.options = chat_options_of(args);
  req.keep_alive = args.keep_alive;
  req.openapi_specs = std::move(specs);
  req.allowed_dirs = state.allowed_dirs.copy();
  req.web_search_results = args.web_search_results;
  req.max_steps = 10;
  req.silent = false;
  return run_agent_loop(req);
}

}  // namespace ombr
