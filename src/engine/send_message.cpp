#include "engine/send_message.h"

#include "core/app.h"
#include "core/file_commands.h"
#include "engine/agent.h"
#include "engine/assembly.h"
#include "engine/preselect.h"
#include "tools/email.h"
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
  // also one that pre-selection leaves out of what the model is shown.
  std::vector<std::string> access;
  for (const auto& t : args.tools) access.push_back(t.function.name);
  std::vector<ToolSchema> tools =
      preselect_tools({host, args.model, args.message, args.tools}, app.limits.preselect_request);
  const size_t page_tools = tools.size();
  {
    auto openapi = state.openapi_specs.with([](const std::vector<RegisteredOpenApiSpec>& specs) {
      return collect_openapi_tool_schemas(specs);
    });
    tools.insert(tools.end(), std::make_move_iterator(openapi.begin()),
                 std::make_move_iterator(openapi.end()));
  }
  {
    std::lock_guard lock(state.mcp_clients_mutex);
    auto mcp = collect_mcp_tool_schemas(external_tools().mcp, state.mcp_clients,
                                        args.enabled_mcp_server_ids, args.disabled_mcp_tools);
    tools.insert(tools.end(), std::make_move_iterator(mcp.begin()),
                 std::make_move_iterator(mcp.end()));
  }

  for (size_t i = page_tools; i < tools.size(); ++i) access.push_back(tools[i].function.name);

  AgentRunRequest req;
  req.access = std::move(access);
  req.host = std::move(host);
  req.model = args.model;
  req.system_prompt = args.system_prompt;
  req.tools = std::move(tools);
  req.options = chat_options_of(args);
  req.keep_alive = args.keep_alive;
  req.conversation = &state.conversation;
  req.mcp = {&state.mcp_clients_mutex, &state.mcp_clients};
  req.openapi_specs = state.openapi_specs.copy();
  req.allowed_dirs = state.allowed_dirs.copy();
  req.app = &app;
  req.web_search_results = args.web_search_results;
  req.max_steps = 10;
  req.silent = false;
  return run_agent_loop(req);
}

}  // namespace ombr
