#pragma once
// The command dispatcher: every command of the page by exact name. Arguments are
// decoded with the command layer's texts; synchronous commands run inside
// invoke() on the calling (main) thread, asynchronous ones each on a thread of
// their own. A reply is the result's compact JSON text or an error text.
//
// An asynchronous command's thread uses the app until its reply is made; the
// dispatcher counts those threads, and whoever ends the app first closes the
// dispatcher and waits for them (the core on its way out: without a limit; the
// desktop shell at quit: for a while, after which the process ends).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/value.h"
#include "core/app.h"
#include "records/forms.h"
#include "util/result.h"

namespace ombr {

enum class CommandKind { Sync, Async };

// ok: the compact JSON text of the result ("null" for nothing); error: the text.
using Reply = std::function<void(Result<std::string>)>;
using CommandBody = std::function<Result<std::string>(const json::Value& args, App& app)>;

class Dispatcher {
 public:
  explicit Dispatcher(App& app);
  // Waits for the running asynchronous commands (see close_and_wait).
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Registers (or replaces) the command `name`.
  void add(std::string name, CommandKind kind, CommandBody body);

  // Runs the command; false when no command has that name (the caller answers
  // "Command {} not found"). The reply is called exactly once, on the calling
  // thread before invoke() returns for a synchronous command, on the command's
  // own thread for an asynchronous one.
  // Once closed, an asynchronous command is not started: its reply is
  // closing_text() at once.
  bool invoke(std::string_view name, const json::Value& args, Reply reply);

  // Starts no asynchronous command from now on and waits up to `limit` for the
  // running ones to make their replies; true when none is left running.
  bool close(std::chrono::milliseconds limit);
  // Closes and waits until no asynchronous command runs, however long that is:
  // nothing a command thread uses may go before.
  void close_and_wait();
  // The asynchronous commands running now.
  size_t running() const;

  bool has(std::string_view name) const { return m_commands.contains(name); }
  App& app() { return m_app; }

 private:
  struct Entry {
    CommandKind kind;
    CommandBody body;
  };
  // Lets a name be looked up as a string_view, without a copy per call.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Threads;  // the running command threads; each thread holds it too
  App& m_app;
  std::shared_ptr<Threads> m_threads;
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> m_commands;
};

// "Command {} not found"
std::string command_not_found_text(std::string_view name);

// The reply of an asynchronous command asked for after the app began to close.
std::string closing_text();

// "invalid args `{key}` for command `{command}`: {text}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view text);

// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);

// Decodes the page argument `key` of `command` as T with the reader from a JSON
// value; failures give "invalid args `{key}` for command `{command}`: {text}",
// a missing key "command {command} missing required key {key}" inside that.
template <class T>
Result<T> arg(const json::Value& args, std::string_view key, std::string_view command) {
  const json::Value* v = args.is_object() ? args.find(key) : nullptr;
  if (!v) return fail(invalid_args_text(key, command, missing_key_text(command, key)));
  auto r = rec::from_value<T>(*v);
  if (!r) return fail(invalid_args_text(key, command, r.error()));
  return std::move(*r);
}

// "jobId"-style optional string: absent or null gives nullopt.
Result<std::optional<std::string>> optional_string_arg(const json::Value& args,
                                                       std::string_view key,
                                                       std::string_view command);

// Reply texts of the common result shapes.
inline Result<std::string> reply_null() {
  return std::string("null");
}
std::string reply_string(std::string_view s);
std::string reply_string_list(const std::vector<std::string>& list);

}  // namespace ombr
