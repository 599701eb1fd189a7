#pragma once
// The command dispatcher: every command of the page by exact name. Arguments are
// decoded with the command layer's texts; synchronous commands run inside
// invoke() on the calling (main) thread, asynchronous ones each on a thread of
// their own. A reply is the result's compact JSON text or an error text.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/value.h"
#include "lib/app.h"
#include "util/result.h"

namespace ombr {

enum class CommandKind { Sync, Async };

// ok: the compact JSON text of the result ("null" for nothing); error: the text.
using Reply = std::function<void(Result<std::string>)>;
using CommandBody = std::function<Result<std::string>(const json::Value& args, App& app)>;

class Dispatcher {
 public:
  explicit Dispatcher(App& app) : m_app(app) {}

  void add(std::string name, CommandKind kind, CommandBody body);

  // Runs the command; false when no command has that name (the caller answers
  // "Command {} not found"). The reply is called exactly once.
  bool invoke(std::string_view name, const json::Value& args, Reply reply);

  App& app() { return m_app; }

 private:
  struct Entry {
    CommandKind kind;
    CommandBody body;
  };
  App& m_app;
  std::unordered_map<std::string, Entry> m_commands;
};

// "Command {} not found"
std::string command_not_found_text(std::string_view name);

// Decodes the page argument `key` of `command` as T with the reader from a JSON
// value; failures give "invalid args `{key}` for command `{command}`: {text}",
// a missing key "command {command} missing required key {key}" inside that.
template <class T>
Result<T> arg(const json::Value& args, std::string_view key, std::string_view command);

// "jobId"-style optional string: absent or null gives nullopt.
Result<std::optional<std::string>> optional_string_arg(const json::Value& args, std::string_view key,
                                                       std::string_view command);

}  // namespace ombr
