#include "core/dispatcher.h"

#include <fmt/format.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "json/writer.h"
#include "util/thread_set.h"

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

struct Dispatcher::Threads {
  std::mutex mutex;
  std::condition_variable idle;
  size_t running = 0;
  bool closed = false;
  ThreadSet threads;
};

Dispatcher::Dispatcher(App& app) : m_app(app), m_threads(std::make_shared<Threads>()) {}

Dispatcher::~Dispatcher() {
  close_and_wait();
}

bool Dispatcher::close(std::chrono::milliseconds limit) {
  bool idle;
  {
    std::unique_lock lock(m_threads->mutex);
    m_threads->closed = true;
    idle = m_threads->idle.wait_for(lock, limit, [&] { return m_threads->running == 0; });
  }
  m_threads->threads.join_done();
  return idle;
}

void Dispatcher::close_and_wait() {
  {
    std::unique_lock lock(m_threads->mutex);
    m_threads->closed = true;
    m_threads->idle.wait(lock, [&] { return m_threads->running == 0; });
  }
  m_threads->threads.join_done();
}

size_t Dispatcher::running() const {
  std::lock_guard lock(m_threads->mutex);
  return m_threads->running;
}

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
  m_threads->threads.join_done();
  {
    std::lock_guard lock(m_threads->mutex);
    if (m_threads->closed) {
      reply(fail(closing_text()));
      return true;
    }
    ++m_threads->running;
  }
  // One thread per call, never a pool: a chat turn or an OAuth wait can last
  // minutes and must not hold up other commands.
  struct Call {
    CommandBody body;
    json::Value args;
    Reply reply;
  };
  auto end_of_thread = [](Threads& threads) {
    std::lock_guard lock(threads.mutex);
    if (--threads.running == 0) threads.idle.notify_all();
  };
  // Owned by the thread once it runs; by this call when no thread could be made.
  Call* call = new Call{entry.body, args, std::move(reply)};
  try {
    m_threads->threads.start([threads = m_threads, call, &app = m_app, end_of_thread] {
      std::unique_ptr<Call> owned(call);
      owned->reply(run_body(owned->body, owned->args, app));
      // Whatever the call holds goes before the app may (the reply's captures
      // too); after that the thread touches only the count, which it holds.
      owned.reset();
      threads->threads.done();
      end_of_thread(*threads);
    });
  } catch (const std::system_error& e) {
    std::unique_ptr<Call> owned(call);
    owned->reply(fail(e.what()));
    end_of_thread(*m_threads);
  }
  return true;
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::string closing_text() {
  return "the app is closing";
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
