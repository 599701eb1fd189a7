/*
 * Runs an OAuth 2.0 authorization-code sign-in with PKCE through the user's browser. It opens a
 * loopback listener, sends the browser to the provider with a redirect address on that port, waits
 * for the redirect that carries the code, and trades the code for tokens. Two random values tie
 * the steps together: the state must come back in the redirect, and the verifier, sent first only
 * as a hash, goes out with the exchange. The parsing helpers work on plain text without sockets.
 */
#include "openapi/oauth_signin.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

#include "connectors/auth.h"
#include "core/app.h"
#include "http/client.h"
#include "json/value.h"
#include "openapi/call.h"
#include "records/sealer.h"
#include "util/base64.h"
#include "util/duration.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace ombr {

namespace {

using Steady = std::chrono::steady_clock;

// Sole owner of one descriptor, where -1 means none. Copying is off because two owners would close
// the same number twice, possibly after the system had given it to another file.
class Socket {
 public:
  explicit Socket(int fd = -1) : m_fd(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }
  int fd() const { return m_fd; }
  // May be called again, or before the destructor: after the first call the field is -1 and
  // nothing more is closed.
  void close() { reset(-1); }
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

// Must be called right after the failing call, since a later system call may overwrite errno.
std::string last_os_error() {
  return os_error_text(errno);
}

// A listener on 127.0.0.1 with a port the system chooses.
Result<uint16_t> listen_loopback(Socket& sock) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(last_os_error());
  // Owned from here on, so the failure returns below leave the closing to the caller's Socket.
  sock.reset(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
    return fail(last_os_error());
  socklen_t len = sizeof addr;
  // Binding to port 0 leaves the chosen number known only to the system. It is read back here, in
  // network byte order, for the redirect address.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail(last_os_error());
  return ntohs(addr.sin_port);
}

// The time left as a poll timeout. A passed deadline gives 0, so poll returns at once; a negative
// number would make it wait without limit. Fractions are cut, so 0.4 ms also gives 0 and the
// caller's loop simply goes round again.
int millis_left(Steady::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
  return int(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

void answer(int fd, std::string_view page) {
  std::string reply = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n",
      page.size());
  reply += page;
  size_t sent = 0;
  while (sent < reply.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // whole process. One send may take only part of the reply, hence the loop.
    ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away: nothing to do about it
    sent += size_t(n);
  }
}

// At most this many connections wait for their request at once; a further one
// pushes out the oldest.
constexpr size_t kMaxWaitingConnections = 16;

// Serves the listener until a redirect with the right state brings a code.
// Connections are watched together, each with its own read deadline, so that a
// browser's idle pre-connection cannot hold up the one that brings the code.
// Each is read once and answered once.
Result<std::string> wait_for_oauth_code(int listen_fd, std::string_view expected_state,
                                        Steady::time_point deadline,
                                        std::chrono::milliseconds read_limit) {
  struct Waiting {
    std::unique_ptr<Socket> sock;
    Steady::time_point until;
  };
  std::vector<Waiting> waiting;
  for (;;) {
    auto now = Steady::now();
    if (now >= deadline) return fail(std::string(kAuthorizationTimedOut));
    // Expired connections are closed without an answer, as erasing an entry destroys its Socket.
    std::erase_if(waiting, [&](const Waiting& w) { return w.until <= now; });
    // Poll must wake at the earliest limit, not just the overall one: with 60 s left in all and a
    // connection due in 2 s, it waits 2 s.
    auto next = deadline;
    // The listener sits at index 0, so fds[i] belongs to waiting[i - 1]. The loop below relies on
    // that offset.
    std::vector<pollfd> fds{{listen_fd, POLLIN, 0}};
    for (const auto& w : waiting) {
      fds.push_back({w.sock->fd(), POLLIN, 0});
      next = std::min(next, w.until);
    }
    int n = ::poll(fds.data(), fds.size(), millis_left(next));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    // Requests that arrived first (from the back, so that erasing keeps the
    // indices of those not yet looked at), then a new connection.
    for (size_t i = fds.size() - 1; i >= 1; --i) {
      // Any event counts, hang-ups and errors included; recv then tells which it was.
      if (!fds[i].revents) continue;
      // Moved out before the erase, so that the socket stays open for the answer and closes at the
      // end of this pass.
      std::unique_ptr<Socket> conn = std::move(waiting[i - 1].sock);
      waiting.erase(waiting.begin() + std::ptrdiff_t(i - 1));
      char buf[8192] = {};
      ssize_t got = ::recv(conn->fd(), buf, sizeof buf, 0);
      if (got < 0) continue;  // this connection failed; the listener is fine
      CallbackRequest req = parse_callback_request(std::string_view(buf, size_t(got)));
      // A request for another path, or one with a missing or different state, gets the other page
      // and the wait goes on. The state check keeps out a code that belongs to a different
      // sign-in.
      bool redirect = req.method == "GET" && req.path == "/callback" && req.code && req.state &&
                      *req.state == expected_state;
      answer(conn->fd(), redirect ? kAuthorizedPage : kNoCodePage);
      if (redirect) return *req.code;
    }
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // These errors concern a single attempt, not the listener, so the wait continues.
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        return fail(last_os_error());
      }
      if (waiting.size() >= kMaxWaitingConnections) waiting.erase(waiting.begin());
      // The read limit is capped by the overall deadline, so no connection outlives the wait.
      waiting.push_back(
          {std::make_unique<Socket>(fd), std::min(deadline, Steady::now() + read_limit)});
    }
  }
}

// 32 random bytes as text that needs no escaping in a URL. Libsodium must be initialised first,
// which oauth2_authorize does before its first call here.
std::string random_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return base64url_unpadded(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Returns -1 for anything but a hex digit, which form_decode uses as its test for a valid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the character '/'. A broken or cut-off escape such as
      // "%2" or "%zz" is copied as it stands.
      out.push_back(char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  // Repaired only after all escapes are decoded, because one character may span several, as in
  // "%C3%A9".
  return utf8_lossy(out);
}

}  // namespace

// The value of the first pair with this name; later duplicates are ignored. Pairs are split before
// decoding, so an escaped '&' or '=' stays inside its value. A name without '=' gives an empty
// text, while an absent name gives nullopt.
std::optional<std::string> form_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (form_decode(key) == name) return form_decode(value);
  }
  return std::nullopt;
}

// Reads only the request line: "GET /callback?code=ab&state=cd HTTP/1.1" gives method GET, path
// /callback, code ab and state cd. Empty or short input is no error; the fields it lacks stay
// unset, and the caller's redirect test then fails.
CallbackRequest parse_callback_request(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i < line.size()) {
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  }
  CallbackRequest out;
  if (!pieces.empty()) out.method = std::string(pieces[0]);
  if (pieces.size() < 2) return out;
  std::string_view target = pieces[1];
  size_t q = target.find('?');
  out.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('?'));
  out.code = form_value(query, "code");
  out.state = form_value(query, "state");
  return out;
}

std::string authorization_url(const OAuth2AuthorizeArgs& args, std::string_view redirect_uri,
                              std::string_view state, std::string_view code_challenge) {
  using http::percent_encode;
  return args.authorization_url + "?client_id=" + percent_encode(args.client_id) +
         "&redirect_uri=" + percent_encode(redirect_uri) + "&scope=" + percent_encode(args.scope) +
         "&response_type=code&access_type=offline&prompt=consent&state=" + percent_encode(state) +
         "&code_challenge=" + percent_encode(code_challenge) + "&code_challenge_method=S256";
}

// Hashes the verifier's text, not the random bytes behind it, since the text is what the token
// endpoint receives and hashes for comparison.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return base64url_unpadded(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<OAuthTokens> oauth2_authorize(const OAuth2AuthorizeArgs& args, App& app) {
  // A negative result is the only failure; libsodium returns 1 when it was already initialised.
  if (sodium_init() < 0) return fail("Could not start the random source");
  // A client secret the page could not open is not sent in its sealed form.
  if (Sealer::is_sealed(args.client_secret))
    return fail(
        "Token exchange failed: the stored client secret cannot be opened now: the key it was "
        "sealed with is not available");
  // Listening starts before the browser opens: the port is part of the redirect address, and a
  // quick redirect must find something to connect to.
  Socket listener;
  uint16_t port = TRY(listen_loopback(listener));
  // Used both in the browser's URL and in the exchange, where OAuth requires the same value.
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", port);
  const std::string state = random_token();
  const std::string verifier = random_token();  // 43 characters, as PKCE asks

  const std::string url = authorization_url(args, redirect_uri, state, pkce_challenge(verifier));
  if (!app.opener) return fail("Could not open browser: no URL opener");
  if (auto opened = app.opener->open(url); !opened)
    return fail("Could not open browser: " + opened.error());

  auto code = wait_for_oauth_code(listener.fd(), state, Steady::now() + app.limits.oauth_wait,
                                  app.limits.oauth_read);
  listener.close();  // the port is given back before the exchange
  if (!code) return fail(code.error());

  http::Client& client = openapi_client(app.limits);
  // Every field is sent, empty or not; the verifier proves this sign-in asked.
  std::vector<std::pair<std::string, std::string>> form = {{"code", *code},
                                                           {"client_id", args.client_id},
                                                           {"client_secret", args.client_secret},
                                                           {"redirect_uri", redirect_uri},
                                                           {"grant_type", "authorization_code"},
                                                           {"code_verifier", verifier}};
  auto reply = client.send(token_request(args.token_url, form));
  // Time limits get their own texts, told apart by whether the connection was ever made.
  if (!reply && reply.error().timed_out) {
    std::string limit = duration_text(reply.error().limit);
    return fail(reply.error().connecting
                    ? "Token exchange failed: could not connect to the token endpoint within " +
                          limit
                    : "Token exchange failed: the token endpoint did not answer within " + limit);
  }
  if (!reply) return fail("Token exchange failed: " + reply.error().text);
  if (reply->body_cut)
    return fail(fmt::format("Token exchange failed: the reply is larger than {} MiB",
                            kTokenReplyLimit >> 20));
  auto body = json::parse(reply->text());
  if (!body) return fail("Token parse failed: " + body.error());
  // Looked for before the tokens, so the provider's own reason is reported rather than a missing
  // access_token.
  if (const std::string* error = body->find_string("error")) {
    const std::string* description = body->find_string("error_description");
    return fail(
        fmt::format("OAuth2 error: {} \xE2\x80\x94 {}", *error, description ? *description : ""));
  }
  OAuthTokens tokens;
  if (const std::string* t = body->find_string("access_token")) tokens.access_token = *t;
  // Optional: without it the sign-in still succeeds and the field stays as OAuthTokens starts it.
  if (const std::string* t = body->find_string("refresh_token")) tokens.refresh_token = *t;
  if (tokens.access_token.empty())
    return fail("Token exchange failed: the reply holds no access_token");
  return tokens;
}

}  // namespace ombr
