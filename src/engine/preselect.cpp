/*
 * Narrows a long tool list by asking the model which tools a request needs. The request carries
 * names and descriptions without parameter schemas; the answer's text is cut down to its JSON
 * array, parsed into a set of names and matched against the original list. Each step that cannot
 * go on returns the full list, so the caller needs no failure path.
 */
#include "engine/preselect.h"

#include "http/client.h"
#include "json/value.h"
#include "json/writer.h"
#include "engine/chat_stream.h"
#include "util/utf8.h"

namespace ombr {

namespace {

constexpr std::string_view kSelectionPrompt =
    "You are a tool selection assistant. Given a user request and a list of available tools (name "
    "+ "
    "description only), select the minimum set of tools needed to fulfil the request. Reply with "
    "ONLY a "
    "valid JSON array of tool name strings, e.g. [\"tool_a\",\"tool_b\"]. If no tools are needed, "
    "reply "
    "with []. Do not call any tools. Do not explain. Output only the JSON array.";

// [{"description":...,"name":...}, ...] without whitespace.
std::string tool_listing(const std::vector<ToolSchema>& tools) {
  json::Value list = json::Value::array();
  for (const auto& t : tools) {
    json::Value entry = json::Value::object();
    entry["name"] = t.function.name;
    entry["description"] = t.function.description;
    list.push_back(std::move(entry));
  }
  return json::write_compact(list);
}

}  // namespace

// Options and keep-alive are left out, and streaming is off so that the reply is one JSON document
// that can be parsed whole.
std::string preselect_request_body(const ToolSelectionRequest& req) {
  ChatMessage system;
  system.role = "system";
  system.content = std::string(kSelectionPrompt);
  ChatMessage user;
  user.role = "user";
  user.content = "User request: " + req.message + "\n\nAvailable tools: " + tool_listing(req.tools);
  return chat_request_body(req.model, {std::move(system), std::move(user)}, {}, std::nullopt,
                           std::nullopt, false);
}

// Models often wrap the array in a code fence or in prose, so the fence goes first and then
// everything outside the first '[' and the last ']'. For x ["a"] y, start is 2 and end is 7, which
// leaves ["a"].
std::string extract_json_array_text(std::string_view answer) {
  std::string_view s = trim_white_space(answer);
  if (s.starts_with("```")) {
    s.remove_prefix(3);
    while (s.starts_with("json")) s.remove_prefix(4);
    while (s.starts_with('\n')) s.remove_prefix(1);
    // Without a closing fence the rest of the text is kept.
    if (size_t fence = s.find("```"); fence != std::string_view::npos) s = s.substr(0, fence);
    s = trim_white_space(s);
  }
  size_t first = s.find('[');
  size_t start = first == std::string_view::npos ? 0 : first;
  size_t last = s.rfind(']');
  size_t end = last == std::string_view::npos ? s.size() : last + 1;
  // With the last ']' before the first '[', the unsigned length below would wrap around; the whole
  // text is returned instead.
  if (end < start) return std::string(s);
  return std::string(s.substr(start, end - start));
}

std::vector<ToolSchema> keep_selected_tools(const std::vector<ToolSchema>& tools,
                                            const std::set<std::string, std::less<>>& names) {
  // Walking the tools, not the names, keeps their order and ignores names that the model made up.
  std::vector<ToolSchema> kept;
  for (const auto& t : tools)
    if (names.contains(t.function.name)) kept.push_back(t);
  return kept;
}

std::vector<ToolSchema> preselect_tools(const ToolSelectionRequest& req,
                                        std::chrono::milliseconds limit) {
  // 12 tools return here without a request; 13 go on to ask the model.
  if (req.tools.size() <= kPreselectThreshold) return req.tools;

  http::Options opts;
  opts.total_timeout = limit;
  auto client = http::Client::create(opts);
  if (!client) return req.tools;
  auto reply =
      client->send(http::Request::post_json(req.host + "/api/chat", preselect_request_body(req)));
  if (!reply || (reply->status >= 400 && reply->status <= 599)) return req.tools;

  // Stays empty when the body lacks message content, and the parse below then falls back to the
  // full list.
  std::string answer;
  if (auto body = json::parse(reply->text()); body && body->is_object())
    if (const json::Value* msg = body->find("message"))
      if (const std::string* content = msg->find_string("content")) answer = *content;

  auto parsed = json::parse(extract_json_array_text(answer));
  if (!parsed || !parsed->is_array() || parsed->as_array().empty()) return req.tools;
  std::set<std::string, std::less<>> names;
  for (const auto& v : parsed->as_array()) {
    // One element that is not a string discards the whole selection, even if the others are valid
    // names.
    if (!v.is_string()) return req.tools;
    names.insert(v.as_string());
  }
  auto kept = keep_selected_tools(req.tools, names);
  // With only unknown names nothing matches, and the full list is used; one known name among
  // unknown ones is enough to filter.
  if (kept.empty()) return req.tools;
  return kept;
}

}  // namespace ombr
