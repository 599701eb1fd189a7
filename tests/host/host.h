#pragma once
// The test host: the interface's build output and the real core, served on
// 127.0.0.1 so that browser tests (Chromium through Playwright) run the page
// against the real dispatcher. Not part of the product.
//
//   GET  /, /index.html     the page, with the shim script put in front
//   GET  /<file>            files of the dist folder, exact paths
//   GET  /__ombr/shim.js    the page-side shim (the same postMessage protocol
//                           the desktop shell answers)
//   POST /__ombr/invoke     {"name","args"} -> "1" + result JSON | "0" + error
//   GET  /__ombr/events     the core's events as server-sent events, in batches
//                           as the shell delivers them: each message is a JSON
//                           list [name, payload, name, payload, ...] of the
//                           events waiting when the main thread came to them
//   POST /__ombr/dialog     {"result": null | path | [paths]} answers the next
//                           open/save dialog (null: cancelled)
//   GET  /__ombr/dialogs    every dialog the page opened, as the shell reads the
//                           call: [{"kind": "open"|"folder"|"save", "multiple",
//                           "title", "defaultPath", "filters"}]; a call the
//                           shell would refuse is refused here too
//   GET  /__ombr/opened     the URLs the page or the core asked to open (the
//                           core's opener, e.g. an OAuth sign-in, opens
//                           nothing: a test follows the URL itself), as a JSON
//                           array
//   GET  /__ombr/calls      every command the page invoked, in arrival order:
//                           [{"name","args"}] (args as the page sent them)
//   GET  /api/tags          a model list ("test-model", "other-model"), so a
//                           page whose model host is the host itself has models
//                           to choose; /api/chat is not served (404)
//
// Commands run like in the app: synchronous ones one at a time on the host's
// main thread, asynchronous ones on threads of their own. POSTs must carry
// "Content-Type: application/json", which a page of another origin cannot send
// without a preflight that the host never grants.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core.h"

namespace ombr::host {

struct HostOptions {
  std::string dist_dir;  // the interface's build output
  std::string data_dir;  // the core's data folder (a temporary one in tests)
  uint16_t port = 0;     // 0: chosen by the system
};

class Host {
 public:
  struct Request;  // one HTTP request as read from a connection

  explicit Host(HostOptions options);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  uint16_t port() const { return m_port; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  Core& core() { return *m_core; }

  // Runs the main thread's work (synchronous commands) until stop().
  void run();
  void stop();
  // From a signal handler: only raises the flag that run() checks.
  void signal_stop() { m_stopping = true; }

 private:
  class Events;
  class Opener;
  Status record_opened(const std::string& url);
  void accept_loop();
  void serve(int fd);
  // Answers one request; false when the connection is done with.
  bool serve_one(int fd, const Request& r);
  std::string invoke(const std::string& body);
  std::string facility(const std::string& name, const json::Value& args);
  void broadcast(const std::string& name, const std::string& payload);
  void close_batch();
  void deliver_batch();

  HostOptions m_options;
  std::unique_ptr<Events> m_events;
  std::unique_ptr<Opener> m_opener;
  std::unique_ptr<Core> m_core;
  int m_listen_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<HeadlessMainLoop*> m_loop{nullptr};
  std::thread m_acceptor;

  std::mutex m_mutex;  // guards everything below
  std::vector<std::thread> m_workers;
  std::vector<int> m_open_fds;   // every connection being served
  std::vector<int> m_event_fds;  // those that carry the event stream
  std::deque<json::Value> m_dialog_results;
  json::Value m_dialogs = json::Value::array();
  std::vector<std::string> m_opened;
  json::Value m_calls = json::Value::array();

  std::mutex m_batch_mutex;  // guards the events waiting for the page
  std::deque<std::string> m_batches;  // each a JSON list without its closing bracket
  bool m_batch_closed = false;
};

}  // namespace ombr::host
