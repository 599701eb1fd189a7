/*
 * Serves scripted HTTP/1.1 replies over real loopback sockets, and provides ports that refuse or
 * stall a client. An acceptor thread gives each connection a worker, which cuts requests out of
 * the byte stream, records them, asks the handler for a reply and writes it with the scripted
 * delays, pieces and cuts. m_mutex guards the handler, the recorded requests, the worker list and
 * the open descriptors, and is not held while the handler runs or a reply is sent. Shutdown sets
 * the stop flag first, then wakes the threads that sleep, read or poll, and only then joins them.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

#include "http/client.h"
#include "http/status.h"

namespace ombr::test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
         });
}

// send() may take only part of the data, so the loop drops what was accepted and sends the rest.
// MSG_NOSIGNAL turns a peer that has gone into a false return instead of a SIGPIPE.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

std::string ReceivedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

// Tells a header sent with an empty value from an absent one; header() returns "" for both.
bool ReceivedRequest::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return true;
  return false;
}

// ---- Replies --------------------------------------------------------------------

ScriptedReply ScriptedReply::text(int status, std::string body, std::string content_type) {
  ScriptedReply r;
  r.status = status;
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body.push_back({std::move(body), {}});
  return r;
}

ScriptedReply ScriptedReply::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}

ScriptedReply ScriptedReply::redirect(int status, std::string location) {
  ScriptedReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

ScriptedReply ScriptedReply::gzip(int status, std::string body, std::string content_type) {
  // Compressed before the piece is made, so the Content-Length that answer() works out counts the
  // compressed bytes.
  ScriptedReply r = text(status, gzip_compress(body), std::move(content_type));
  r.headers.emplace_back("Content-Encoding", "gzip");
  return r;
}

std::string ScriptedReply::whole_body() const {
  std::string all;
  for (const auto& p : body) all += p.bytes;
  return all;
}

// Ten bytes with `every` = 4 become pieces of 4, 4 and 2. `every` must be at least 1, since the
// loop advances by it. The earlier pieces and their delays are replaced, and an empty body ends up
// with no pieces.
ScriptedReply& ScriptedReply::split_every(size_t every, std::chrono::milliseconds pause) {
  std::string all = whole_body();
  body.clear();
  for (size_t i = 0; i < all.size(); i += every) body.push_back({all.substr(i, every), pause});
  chunked = true;
  return *this;
}

ScriptedReply& ScriptedReply::split_at(std::vector<size_t> offsets) {
  std::string all = whole_body();
  body.clear();
  // Sorting lets one forward pass cut the body. Offsets past the end are clamped, and 0 or a
  // repeat adds no piece: "abcdef" with {4, 2, 2, 9} gives "ab", "cd", "ef".
  std::sort(offsets.begin(), offsets.end());
  size_t start = 0;
  for (size_t off : offsets) {
    off = std::min(off, all.size());
    if (off > start) body.push_back({all.substr(start, off - start), {}});
    start = std::max(start, off);
  }
  if (start < all.size()) body.push_back({all.substr(start), {}});
  chunked = true;
  return *this;
}

std::string gzip_compress(std::string_view data) {
  z_stream zs{};
  // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Sized for the worst case so that one deflate() call with Z_FINISH can complete; the string is
  // cut to the real length afterwards.
  std::string out(deflateBound(&zs, uLong(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// ---- Server ---------------------------------------------------------------------

LoopbackServer::LoopbackServer(Handler handler) : m_handler(std::move(handler)) {
  // This holds for the whole process, not just this server's threads.
  std::signal(SIGPIPE, SIG_IGN);
  m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname() below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listen_fd, 64) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  if (::pipe2(m_wake, O_CLOEXEC) != 0) throw std::runtime_error("loopback server: pipe");
  // Started last, because the thread polls the listening socket and the wake pipe straight away.
  m_acceptor = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  // Set before any wake-up, so that a woken thread finds it true. Taking m_mutex between this and
  // notify_all() also means a pause() that has just tested the flag is already waiting when the
  // notification comes.
  m_stopping = true;
  {
    std::lock_guard lock(m_mutex);
    // shutdown() ends a worker's blocked recv() but leaves the descriptor open; serve() still
    // closes it itself.
    for (int fd : m_open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  m_cv.notify_all();
  (void)!::write(m_wake[1], "x", 1);
  // The acceptor goes first, so no worker can be added once the list is taken.
  if (m_acceptor.joinable()) m_acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_mutex);
    // Moved out so the joins run without the lock: each worker takes m_mutex at the end of
    // serve(), and joining while holding it would deadlock.
    workers.swap(m_workers);
  }
  for (auto& w : workers) w.join();
  ::close(m_listen_fd);
  ::close(m_wake[0]);
  ::close(m_wake[1]);
}

std::string LoopbackServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

size_t LoopbackServer::request_count() const {
  std::lock_guard lock(m_mutex);
  return m_requests.size();
}

void LoopbackServer::set_handler(Handler handler) {
  std::lock_guard lock(m_mutex);
  m_handler = std::move(handler);
}

bool LoopbackServer::pause(std::chrono::milliseconds d) {
  // No delay means no wait, but the caller still learns whether the server is stopping.
  if (d.count() <= 0) return !m_stopping;
  std::unique_lock lock(m_mutex);
  m_cv.wait_for(lock, d, [&] { return m_stopping.load(); });
  return !m_stopping;
}

void LoopbackServer::accept_loop() {
  for (;;) {
    // The pipe's read end is polled too, so the destructor's byte ends the wait even when no
    // client connects.
    pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (m_stopping || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(m_mutex);
    // Listed before its worker starts, so that serve() finds the descriptor there to remove when
    // it ends.
    m_open_fds.push_back(fd);
    size_t connection = ++m_connections;
    m_workers.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void LoopbackServer::serve(int fd, size_t connection) {
  // A kept connection is not ended after each reply, so nothing would push out
  // the last small piece of a reply that Nagle's rule holds back until the
  // client acknowledges the one before (which it may delay by 40 ms).
  if (m_keep_alive) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  // Read each request's head, then its body by Content-Length (or chunked
  // framing); bytes past it belong to the next request on the connection.
  std::string raw;
  char buf[16384];
  for (;;) {
    // Searched before reading, since the previous round may have left a whole request in `raw`; a
    // recv() first could then block for nothing.
    size_t head_end = raw.find("\r\n\r\n");
    while (head_end == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, size_t(n));
      head_end = raw.find("\r\n\r\n");
    }
    if (head_end == std::string::npos) break;
    ReceivedRequest req;
    req.connection = connection;
    {
      std::string_view head(raw.data(), head_end);
      size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" gives the
      // method "GET" and the target "/a?b=1".
      size_t s1 = line.find(' '), s2 = line.rfind(' ');
      req.method = std::string(line.substr(0, s1));
      req.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
      // A head with only a request line has no line end in it, so the header loop is skipped.
      size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        // The last header has no line end here, because `head` stops before the blank line.
        if (e == std::string_view::npos) e = head.size();
        std::string_view h = head.substr(pos, e - pos);
        size_t colon = h.find(':');
        if (colon != std::string_view::npos) {
          std::string_view v = h.substr(colon + 1);
          while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
          req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
        }
        pos = e + 2;
      }
    }
    size_t body_start = head_end + 4;
    size_t request_end = body_start;
    if (std::string cl = req.header("Content-Length"); !cl.empty()) {
      size_t want = std::stoul(cl);
      while (raw.size() - body_start < want) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, size_t(n));
      }
      req.body = raw.substr(body_start, want);
      // If the client stops sending early, the shorter body is still recorded and answered, and
      // the end must not pass what arrived.
      request_end = std::min(raw.size(), body_start + want);
    } else if (iequals(req.header("Transfer-Encoding"), "chunked")) {
      // The search starts at the head's own blank line, whose second line end serves as the
      // leading "\r\n" when the body is empty and its first chunk is already the last.
      while (raw.find("\r\n0\r\n\r\n", head_end) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, size_t(n));
      }
      size_t p = body_start;
      for (;;) {
        size_t e = raw.find("\r\n", p);
        if (e == std::string::npos) break;
        // Sizes are hexadecimal. In "5\r\nhello\r\n0\r\n\r\n" the first size ends at 1, the data
        // starts at 3 and the next size is at 10; there the zero size moves p to 15, the end of
        // the request.
        size_t len = std::stoul(raw.substr(p, e - p), nullptr, 16);
        if (len == 0) {
          p = e + 4;
          break;
        }
        req.body += raw.substr(e + 2, len);
        p = e + 2 + len + 2;
      }
      request_end = std::min(raw.size(), p);
    }
    req.raw = raw.substr(0, request_end);
    raw.erase(0, request_end);
    if (!answer(fd, req)) break;
  }
  // Removal and close share one lock, so the destructor cannot shut down a descriptor number that
  // has been closed and perhaps reused.
  std::lock_guard lock(m_mutex);
  std::erase(m_open_fds, fd);
  ::close(fd);
}

bool LoopbackServer::answer(int fd, const ReceivedRequest& req) {
  Handler handler;
  {
    std::lock_guard lock(m_mutex);
    // Recorded before the reply is made, so a client that has its answer can rely on requests()
    // holding the request.
    m_requests.push_back(req);
    // Copied so that it runs without the lock; a handler may call requests() or set_handler()
    // without deadlock.
    handler = m_handler;
  }
  ScriptedReply reply = handler(req);

  if (!pause(reply.head_delay) || reply.drop_before_head) return false;
  // Read once, so the head sent and the choice to close agree even if the setting changes during
  // the reply.
  const bool keep_alive = m_keep_alive;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     std::string(http::reason_phrase(reply.status)) + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : reply.headers) {
    head += k + ": " + v + "\r\n";
    // A scripted Content-Length replaces the computed one, so a test can announce a length of its
    // own.
    if (iequals(k, "Content-Length")) has_length = true;
  }
  std::string whole = reply.whole_body();
  if (reply.chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else if (!has_length)
    // A dropped body announces more than it sends, so the client sees a cut.
    head += "Content-Length: " + std::to_string(whole.size() + (reply.drop_mid_body ? 100 : 0)) +
            "\r\n";
  head += keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
  if (!write_all(fd, head)) return false;
  for (const auto& piece : reply.body) {
    if (!pause(piece.delay_before)) return false;
    // A chunk of size 0 would end the body, so an empty piece adds only its delay.
    if (piece.bytes.empty()) continue;
    std::string out;
    if (reply.chunked) {
      char size[32];
      // The size goes out in hexadecimal: 26 bytes are announced as "1a".
      snprintf(size, sizeof size, "%zx\r\n", piece.bytes.size());
      out = size + piece.bytes + "\r\n";
    } else {
      out = piece.bytes;
    }
    if (!write_all(fd, out)) return false;
  }
  // Leaving out the final zero chunk is what shows the client a cut in a chunked body.
  if (!reply.drop_mid_body && reply.chunked) write_all(fd, "0\r\n\r\n");
  if (keep_alive && !reply.drop_mid_body) return true;
  // Let the client read everything before the close.
  ::shutdown(fd, SHUT_WR);
  char buf[4096];
  // Reads until the client closes or fails, since closing with unread input can reset the
  // connection and lose reply bytes still on their way.
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  return false;
}

uint16_t unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The port must be read while the socket is open, as the number is known only through it.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

FullListener::FullListener() {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 0) != 0)
    throw std::runtime_error("full listener: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  // A queue of length 0 holds one connection; a few more hang as later ones will.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so the constructor does not hang on a handshake that cannot finish.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Kept open until the destructor, so that the queue stays full.
    m_queued.push_back(fd);
  }
}

FullListener::~FullListener() {
  for (int fd : m_queued) ::close(fd);
  ::close(m_fd);
}

std::string FullListener::base_url() const {
  return "http://127.0.0.1:" + std::to_string(m_port);
}

}  // namespace ombr::test
