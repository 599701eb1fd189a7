#include "core/dispatcher.h"

#include <fmt/format.h>

#include <exception>
#include <thread>

#include "json/writer.h"

namespace ombr {

namespace {

// A body must answer with a value or a text; an exception escaping one would
// otherwise end the process (on a detached thread) or leave the page's call
// unanswered. It is turned into the body's error text.
Result<std::string> run_body(const CommandBody& body, const json::Value& args, App& app) {
  try {
    return body(args, app);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown error");
  }
}

}  // namespace

void Dispatcher::add(std::string name, CommandKind kind, CommandBody body) {
  m_commands.insert_or_assign(std::move(name), Entry{kind, std::move(body)});
}

bool Dispatcher::invoke(std::string_view name, const json::Value& args, Reply reply) {
  auto it = m_commands.find(name);
  if (it == m_commands.end()) return false;
  const Entry& entry = it->second;
  if (entry.kind == CommandKind::Sync) {
    reply(run_body(entry.body, args, m_app));
    return true;
  }
  // One thread per call, never a pool: a chat turn or an OAuth wait can last
  // minutes and must not hold up other commands.
  std::thread([body = entry.body, args, reply = std::move(reply), &app = m_app] {
    reply(run_body(body, args, app));
  }).detach();
  return true;
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view text) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, text);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

Result<std::optional<std::string>> optional_string_arg(const json::Value& args,
                                                       std::string_view key,
                                                       std::string_view command) {
  const json::Value* v = args.is_object() ? args.find(key) : nullptr;
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto r = rec::from_value<std::string>(*v);
  if (!r) return fail(invalid_args_text(key, command, r.error()));
  return std::optional<std::string>(std::move(*r));
}

std::string reply_string(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

std::string reply_string_list(const std::vector<std::string>& list) {
  json::Writer w(json::Form::Compact);
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
  return w.take();
}

}  // namespace ombr
