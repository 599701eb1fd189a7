#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for tests.
// A handler scripts each reply; the server records every request's raw bytes and
// can send a body in pieces split at any byte, pause between pieces, stall before
// the head, or drop the connection part-way. One connection per request
// ("Connection: close") unless keep-alive is set, each connection served on a
// thread of its own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ombr::test {

struct ReceivedRequest {
  std::string raw;  // exactly the bytes that arrived: head and body
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  size_t connection = 0;  // which accepted connection it came on: 1, 2, ...

  // First header of that name (case-insensitive), or "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct Piece {
  std::string bytes;
  std::chrono::milliseconds delay_before{0};
};

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Piece> body;  // sent in order; framed as chunks when `chunked`
  bool chunked = false;
  std::chrono::milliseconds head_delay{0};  // wait before writing anything
  bool drop_before_head = false;            // close without answering at all
  bool drop_mid_body = false;               // after the pieces, close without finishing the body

  // Convenience forms.
  static ScriptedReply text(int status, std::string body,
                            std::string content_type = "text/plain; charset=utf-8");
  static ScriptedReply json(int status, std::string body);
  static ScriptedReply redirect(int status, std::string location);
  // The body compressed with gzip and marked "Content-Encoding: gzip".
  static ScriptedReply gzip(int status, std::string body, std::string content_type);

  ScriptedReply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  // Re-splits the whole body into pieces of `every` bytes (the last may be
  // shorter) with an optional pause before each; switches to chunked framing.
  ScriptedReply& split_every(size_t every, std::chrono::milliseconds pause = {});
  // Re-splits the whole body at the given byte offsets.
  ScriptedReply& split_at(std::vector<size_t> offsets);
  std::string whole_body() const;
};

std::string gzip_compress(std::string_view data);

class LoopbackServer {
 public:
  using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return m_port; }
  // "http://127.0.0.1:{port}"
  std::string base_url() const;
  std::vector<ReceivedRequest> requests() const;
  size_t request_count() const;
  void set_handler(Handler handler);
  // Keep each connection open for further requests (HTTP/1.1 keep-alive)
  // instead of closing it after one reply.
  void set_keep_alive(bool on) { m_keep_alive = on; }

 private:
  void accept_loop();
  void serve(int fd, size_t connection);
  // Answers one request; false when the connection is to be closed.
  bool answer(int fd, const ReceivedRequest& req);
  // Sleeps up to d; false when the server is stopping.
  bool pause(std::chrono::milliseconds d);

  int m_listen_fd = -1;
  int m_wake[2] = {-1, -1};
  uint16_t m_port = 0;
  Handler m_handler;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_keep_alive{false};
  size_t m_connections = 0;
  std::vector<ReceivedRequest> m_requests;
  std::vector<std::thread> m_workers;
  std::vector<int> m_open_fds;
  std::thread m_acceptor;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
uint16_t unused_port();

// A port on 127.0.0.1 that listens but never accepts: its queue is full, so a
// new connection hangs in the handshake until the client gives up.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
  std::vector<int> m_queued;  // the connections that fill its queue
};

}  // namespace ombr::test
