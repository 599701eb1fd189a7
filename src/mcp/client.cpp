/*
 * Carries one JSON-RPC exchange with an MCP server, over a child's pipes or as an HTTP POST, and
 * turns the outcome into the reply's result or an error text. A request is given an id and written
 * as compact JSON, then either matched by id among the lines LineReader cuts from stdout, or read
 * from the one HTTP response as JSON or an event stream. Both paths end in reply_value and share
 * the budget in parse_message. State that outlives an exchange sits in the transport: buffered
 * stdout bytes, the session id, a refreshed token and the two HTTP clients.
 */
#include "mcp/client.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "connectors/auth.h"
#include "json/doc.h"
#include "core/app.h"
#include "http/status.h"
#include "util/duration.h"
#include "util/utf8.h"

namespace ombr {

using TimePoint = MonotonicClock::time_point;

McpLimits mcp_limits(const Limits& limits) {
  return {limits.mcp_call, limits.mcp_handshake};
}

namespace {

std::atomic<uint64_t> g_next_id{1};

// Waits until fd is ready for `events`; false when the deadline passed first.
bool wait_fd(MonotonicClock& clock, int fd, short events, TimePoint deadline) {
  pollfd p{fd, events, 0};
  // An error other than the deadline: the read or write that follows reports it.
  return clock.poll_until({&p, 1}, deadline) != 0;
}

// The deadline or client timeout and the limit quoted in the timeout text both come from here, so
// the message names the limit that was applied.
std::chrono::milliseconds phase_limit(const McpClient& c, McpPhase phase) {
  return phase == McpPhase::Handshake ? c.limits.handshake : c.limits.call;
}

// A message is read within its budget of values.
std::expected<json::Value, json::ParseError> parse_message(std::string_view text) {
  return json::parse(text, json::ParseLimits{kMcpMaxValues});
}

// The text of a reply refused by its budget: with the server's name when known.
std::string refusal_text(const std::string* server_name) {
  return server_name ? mcp_too_many_values_text(*server_name)
                     : json::too_large_text(kMcpMaxValues);
}

// The error member as "MCP error: {}", else the result (null when absent),
// moved out of the message it came in.
Result<json::Value> reply_value(json::Value&& message) {
  // The error member is looked for first, so a message holding both "error" and "result" counts as
  // a failure.
  if (const json::Value* err = message.find("error"))
    return fail("MCP error: " + json::write_compact(*err));
  if (!message.is_object()) return json::Value();
  auto& members = message.as_object();
  auto result = members.find("result");
  if (result == members.end()) return json::Value();
  return std::move(result->second);
}

// ---- stdio -----------------------------------------------------------------

enum class WriteOutcome { Done, TimedOut, Error };

// Sends the bytes in as many writes as the pipe needs. The deadline is consulted only when the
// pipe is full (EAGAIN). On Error the text is in `error`; after TimedOut part of the bytes may
// already have gone out.
WriteOutcome write_all(MonotonicClock& clock, int fd, std::string_view bytes, TimePoint deadline,
                       std::string& error) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    // A pipe may take less than was offered: if 65536 of 100000 bytes go, off becomes 65536 and
    // the next write offers the remaining 34464.
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      error = "failed to write whole buffer";
      return WriteOutcome::Error;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_fd(clock, fd, POLLOUT, deadline)) return WriteOutcome::TimedOut;
      continue;
    }
    error = os_error_text(errno);
    return WriteOutcome::Error;
  }
  return WriteOutcome::Done;
}

// One line to the child's stdin, under its lock: the I/O error's own text, or
// the time-limit text when the child does not take it in time.
Status stdio_write_line(const McpClient& c, StdioTransport& t, std::string line,
                        std::string_view what, std::chrono::milliseconds limit,
                        TimePoint deadline) {
  // The line feed is what ends a message for the server, so the text itself must hold no raw line
  // feed; write_compact's one-line form provides that.
  line.push_back('\n');
  // Held for the whole line, so that two writers cannot mix their bytes within one message.
  std::lock_guard lock(t.in_mutex);
  if (!t.child || !t.child->stdin_fd()) return fail(os_error_text(EPIPE));
  std::string error;
  switch (write_all(*c.clock, t.child->stdin_fd().get(), line, deadline, error)) {
    case WriteOutcome::Done:
      return {};
    case WriteOutcome::TimedOut:
      return fail(mcp_timeout_text(c.config.name, what, limit));
    case WriteOutcome::Error:
      break;
  }
  return fail(error);
}

Result<json::Value> stdio_exchange(McpClient& c, StdioTransport& t, std::string_view method,
                                   const json::Value& params, McpPhase phase) {
  auto limit = phase_limit(c, phase);
  // Set once, before the write, so that writing and waiting share one budget: with a 60 s limit, a
  // write that takes 10 s leaves 50 s for the reply.
  auto deadline = c.clock->monotonic() + limit;
  uint64_t id = mcp_next_request_id();
  TRY_STATUS(stdio_write_line(c, t, mcp_request_text(id, method, params), method, limit, deadline));
  // Taken after stdio_write_line has released in_mutex, so a wait for a reply does not hold up a
  // writer.
  std::lock_guard lock(t.out_mutex);
  std::string line;
  // Reads until a line carries our id. Lines passed over do not renew the deadline.
  for (;;) {
    switch (t.reader.read_line(t.child->stdout_fd().get(), deadline, line, *c.clock)) {
      case LineReader::Outcome::End:
        return fail("MCP server closed connection");
      case LineReader::Outcome::TimedOut:
        return fail(mcp_timeout_text(c.config.name, method, limit));
      case LineReader::Outcome::Error:
        // On Error, read_line leaves the error text in `line` instead of data.
        return fail(line);
      case LineReader::Outcome::TooLong:
        return fail(mcp_too_large_text(c.config.name));
      case LineReader::Outcome::Line:
        break;
    }
    std::string_view text = trim_white_space(line);
    if (text.empty()) continue;
    auto message = parse_message(text);
    // Tested apart from other parse errors because the budget has its own wording. Other text that
    // is not JSON ends the exchange too; it is not passed over like a blank line.
    if (!message && message.error().over_budget) return fail(refusal_text(&c.config.name));
    if (!message) return fail("JSON error: " + message.error().message);
    const json::Value* mid = message->find("id");
    // Notifications have no id, and a late answer has an older one. If request 7 timed out and its
    // reply arrives while 8 is awaited, 7 != 8 and the line is dropped. An id sent back as a
    // string does not match either.
    if (!mid || !mid->is_u64() || mid->as_u64() != id) continue;  // not our reply
    return reply_value(std::move(*message));
  }
}

// ---- HTTP ------------------------------------------------------------------

http::Client& http_client(McpClient& c, HttpTransport& t, McpPhase phase) {
  // The time limit is fixed in a client's options when it is created, so each phase needs its own
  // slot. A slot is filled on first use and kept; a later change to c.limits does not reach a
  // client already made.
  auto& slot = phase == McpPhase::Handshake ? t.handshake_client : t.call_client;
  if (!slot) {
    http::Options o;
    o.total_timeout = phase_limit(c, phase);
    o.clock = c.clock;
    slot.emplace(std::move(http::Client::create(o).value()));
  }
  return *slot;
}

// Builds what requests and notifications have in common. Authorization is not set here: the
// callers add it, which lets the resend after a 401 put the new token on a fresh request.
http::Request base_post(const HttpTransport& t, std::string body, bool with_accept) {
  http::Request req;
  req.method = "POST";
  req.url = t.url;
  req.header("Content-Type", "application/json");
  if (with_accept) req.header("Accept", "application/json, text/event-stream");
  // The session id is as good as a credential: it never follows a redirect to
  // another origin.
  if (t.session_id) req.credential("Mcp-Session-Id", *t.session_id);
  req.body = std::move(body);
  // A longer body is reported through body_cut, which the exchanges turn into the too-large text.
  req.max_body = kMcpMessageLimit;
  return req;
}

// The value is sent back as a header later, so an empty one or one not valid in a header is
// ignored. A reply without a usable id leaves the current session as it was.
void keep_session_id(HttpTransport& t, const http::Head& head) {
  if (const std::string* sid = head.find("mcp-session-id"))
    if (!sid->empty() && http::valid_header_value(*sid)) t.session_id = *sid;
}

// A failed send: the timeout text, or the client's text with its prefix (a
// reply that broke off after its head is reported without one).
std::string send_error(const McpClient& c, const http::Error& e, std::string_view method,
                       McpPhase phase, std::string_view prefix) {
  // Tested before the error kind, so a time limit that passes while the body is still arriving is
  // also told as a timeout.
  if (e.timed_out) return mcp_timeout_text(c.config.name, method, phase_limit(c, phase));
  if (e.kind == http::Error::Kind::Body || e.kind == http::Error::Kind::Decode) return e.text;
  return std::string(prefix) + e.text;
}

// A refreshed token (and a rotated refresh token) kept in an "oauth2" configuration.
void store_token(AuthConfig& auth, const RefreshedToken& token) {
  // Other kinds of authorization hold no such tokens and are left alone.
  if (auto* o = std::get_if<AuthOAuth2>(&auth)) {
    o->access_token = token.access_token;
    // Refresh tokens are not rotated by every provider; an empty one means the stored token stays
    // in use.
    if (!token.refresh_token.empty()) o->refresh_token = token.refresh_token;
  }
}

Result<json::Value> read_http_reply(const http::Response& response,
                                    const std::string* server_name);

// Sends the request and, on a 401, hands a resend to resend_with_refreshed_token. Other statuses
// outside 200 to 299 fail at once. The time limit belongs to the HTTP client and covers one
// request, so the resend starts a new one.
Result<json::Value> http_exchange(McpClient& c, HttpTransport& t, std::string_view method,
                                  const json::Value& params, McpPhase phase,
                                  EventSink* token_events) {
  // Kept past the first send, which gets a copy, because a resend carries the same text and thus
  // the same request id.
  std::string body = mcp_request_text(mcp_next_request_id(), method, params);
  http::Client& client = http_client(c, t, phase);
  http::Request req = base_post(t, body, true);
  oauth_client_credentials_token(req, t.auth, client);
  auto resp = client.send(req);
  if (!resp) return fail(send_error(c, resp.error(), method, phase, "HTTP request failed: "));
  // Done before the status is looked at, so a session id on a 401 is already in place when
  // base_post builds the resend.
  keep_session_id(t, *resp);
  // Comes before the status check: a cut body is reported as too large whatever the status was.
  if (resp->body_cut) return fail(mcp_too_large_text(c.config.name));
  if (resp->status >= 200 && resp->status <= 299) return read_http_reply(*resp, &c.config.name);
  if (resp->status != 401) return fail(http::status_text(resp->status));

  // The token stays with this connection (memory only), and only once the
  // resent request went through.
  TokenRefresh how{
      .store =
          [&](const RefreshedToken& token) {
            store_token(t.auth, token);
            store_token(c.config.auth, token);
          },
      .events = token_events,
      .id = c.config.id,
      .when = TokenRefresh::When::AfterSuccess,
  };
  // Filled in by resend through its reference capture, because the callback itself can hand back
  // only success or failure.
  Result<json::Value> resent = json::Value();
  auto resend = [&](const std::string& access_token) {
    // The body is moved out here, so resend is good for one call.
    http::Request again = base_post(t, std::move(body), true);
    again.credential("Authorization", "Bearer " + access_token);
    auto second = client.send(again);
    if (!second) {
      resent =
          fail(send_error(c, second.error(), method, phase, "HTTP request failed after refresh: "));
    } else {
      keep_session_id(t, *second);
      if (second->body_cut)
        resent = fail(mcp_too_large_text(c.config.name));
      else if (second->status < 200 || second->status > 299)
        resent = fail(http::status_text(second->status));
      else
        resent = read_http_reply(*second, &c.config.name);
    }
    return resent.has_value();
  };
  if (!resend_with_refreshed_token(client, t.auth, how, resend))
    return fail(http::status_text(401, http::WithReason::No) +
                " \xE2\x80\x94 re-authentication required");
  return resent;
}

// Space to '~' and tab pass; 0x7F, other control bytes and bytes from 0x80 up do not.
bool visible_ascii_or_tab(std::string_view s) {
  for (unsigned char ch : s)
    if (!(ch == '\t' || (ch >= 0x20 && ch < 0x7F))) return false;
  return true;
}

// Takes each "data:" line as one whole JSON message and returns the first that holds a result or
// an error. Other fields, such as "event:" and "id:", are passed over. With no such message before
// "[DONE]" or the end, the exchange fails.
Result<json::Value> scan_event_stream(std::string_view body, const std::string* server_name) {
  size_t pos = 0;
  // pos may equal the size: for "a\n" the second pass starts at 2, finds no line feed, sees an
  // empty line and leaves through the end == body.size() test. That test must stay on each path
  // that goes round again.
  while (pos <= body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.size() < 5 || !line.starts_with("data:")) {
      if (end == body.size()) break;
      continue;
    }
    // Trimming here accepts both "data:{" and "data: {".
    std::string_view payload = trim_white_space(line.substr(5));
    if (payload == "[DONE]") break;
    auto v = parse_message(payload);
    if (!v && v.error().over_budget) return fail(refusal_text(server_name));
    // Progress notifications and payloads that do not parse are passed over. The id is not
    // compared, since the stream answers this one POST.
    if (v && (v->find("result") || v->find("error"))) return reply_value(std::move(*v));
    if (end == body.size()) break;
  }
  return fail("No result found in SSE response");
}

}  // namespace

uint64_t mcp_next_request_id() {
  // Relaxed order is enough: the ids must be distinct, but no other data is published through the
  // counter.
  return g_next_id.fetch_add(1, std::memory_order_relaxed);
}

std::string mcp_request_text(uint64_t id, std::string_view method, const json::Value& params) {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["jsonrpc"] = "2.0";
  v["method"] = method;
  v["params"] = params;
  return json::write_compact(v);
}

std::string mcp_notification_text(std::string_view method, const json::Value& params) {
  json::Value v = json::Value::object();
  v["jsonrpc"] = "2.0";
  v["method"] = method;
  v["params"] = params;
  return json::write_compact(v);
}

std::string mcp_timeout_text(std::string_view server_name, std::string_view what,
                             std::chrono::milliseconds limit) {
  return fmt::format("MCP server '{}' did not answer {} within {}", server_name, what,
                     duration_text(limit));
}

std::string mcp_too_large_text(std::string_view server_name) {
  // The shift turns bytes into MiB: 32 << 20 is 33554432 bytes, printed as 32.
  return fmt::format("MCP server '{}' sent a message larger than {} MiB", server_name,
                     kMcpMessageLimit >> 20);
}

std::string mcp_too_many_values_text(std::string_view server_name) {
  return fmt::format("MCP server '{}' sent a reply too large to read: more than {} values",
                     server_name, kMcpMaxValues);
}

// Serves a line from m_buf if one is complete and reads from fd otherwise. Bytes past the line
// feed stay for the next call, as does a half-received line when the deadline passes, so a reader
// belongs to one fd for its whole life.
LineReader::Outcome LineReader::read_line(int fd, TimePoint deadline, std::string& line,
                                          MonotonicClock& clock) {
  line.clear();
  for (;;) {
    if (m_skipping) {
      // The rest of a line that was too long is dropped as it comes.
      size_t nl = m_buf.find('\n', m_pos);
      // With no line feed in sight the whole buffer belongs to the overlong line; m_skipping stays
      // set, also across calls, until its end arrives.
      if (nl == std::string::npos) {
        m_buf.clear();
        m_pos = 0;
      } else {
        m_pos = nl + 1;
        m_skipping = false;
      }
      m_scanned = 0;
    }
    if (!m_skipping) {
      // A whole line already buffered? Only the bytes not yet looked at are
      // searched, so a long line costs linear time.
      size_t nl = m_buf.find('\n', m_pos + m_scanned);
      // The limit does not count the line feed. With m_max 4, "abcd\n" gives 4 and passes, while
      // "abcde\n" gives 5 and is refused. The end of the line is known here, so no skipping is
      // needed.
      if (nl != std::string::npos && nl - m_pos > m_max) {
        m_pos = nl + 1;
        m_scanned = 0;
        return Outcome::TooLong;
      }
      if (nl != std::string::npos) {
        line.assign(m_buf, m_pos, nl + 1 - m_pos);
        m_pos = nl + 1;
        m_scanned = 0;
        break;
      }
      // If "ab" is buffered and "c\n" arrives, the next search starts at offset 2. The count is
      // relative to m_pos, so it still holds after the erase below.
      m_scanned = m_buf.size() - m_pos;
      if (m_scanned > m_max) {
        // Swapping with an empty string gives the memory back; clear() could keep the large
        // capacity.
        std::string().swap(m_buf);
        m_pos = 0;
        m_scanned = 0;
        m_skipping = true;
        return Outcome::TooLong;
      }
    }
    // Used bytes are removed only when more must be read, so several short lines from one chunk
    // are handed out without moving the buffer each time.
    if (m_pos > 0) {
      m_buf.erase(0, m_pos);
      m_pos = 0;
    }
    char chunk[8192];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      m_buf.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {  // end of stream: what is left is the last line
      // The tail of an overlong line is not passed off as a last line; its failure was reported
      // earlier.
      if (m_buf.empty() || m_skipping) {
        m_buf.clear();
        return Outcome::End;
      }
      // A last line without a line feed still counts. The buffer is then empty, so the next call
      // meets the end of the stream and returns End.
      line = std::move(m_buf);
      m_buf.clear();
      m_scanned = 0;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The deadline matters only when nothing is ready to read; bytes already waiting are taken
      // even after it has passed.
      if (!wait_fd(clock, fd, POLLIN, deadline)) return Outcome::TimedOut;
      continue;
    }
    line = os_error_text(errno);
    return Outcome::Error;
  }
  // Checked on whole lines, because a chunk may end in the middle of a character. The bad line has
  // already left the buffer, so a later call goes on with what follows it.
  if (!is_valid_utf8(line)) {
    line = "stream did not contain valid UTF-8";
    return Outcome::Error;
  }
  return Outcome::Line;
}

Result<json::Value> mcp_send_request(McpClient& client, std::string_view method,
                                     const json::Value& params, McpPhase phase,
                                     EventSink* token_events) {
  // The transport must be set before the first request: a client without one would reach the
  // dereference of a null http() below.
  if (StdioTransport* t = client.stdio()) return stdio_exchange(client, *t, method, params, phase);
  return http_exchange(client, *client.http(), method, params, phase, token_events);
}

Status mcp_send_notification(McpClient& client, std::string_view method,
                             const json::Value& params) {
  std::string text = mcp_notification_text(method, params);
  if (StdioTransport* t = client.stdio()) {
    // Notifications have no phase of their own and use the handshake limit; over HTTP they share
    // the handshake client for the same reason.
    auto limit = client.limits.handshake;
    return stdio_write_line(client, *t, std::move(text), method, limit,
                            client.clock->monotonic() + limit);
  }
  HttpTransport& t = *client.http();
  http::Client& c = http_client(client, t, McpPhase::Handshake);
  http::Request req = base_post(t, std::move(text), false);
  oauth_client_credentials_token(req, t.auth, c);
  (void)c.send(req);  // whatever happens is ignored
  return {};
}

namespace {

// The reply of an accepted response; one refused by its budget is told with
// the server's name when given.
Result<json::Value> read_http_reply(const http::Response& response,
                                    const std::string* server_name) {
  std::string content_type;
  // A header value with other bytes is treated as absent, and the body is then read as plain JSON.
  if (const std::string* ct = response.find("content-type"))
    if (visible_ascii_or_tab(*ct)) content_type = *ct;
  std::string body = http::decode_text(response.body, content_type);
  // A server may accept a request without sending a body; that is a success with a null result,
  // not a parse error.
  if (trim_white_space(body).empty()) return json::Value();
  // A substring search, so parameters after the type, such as a charset, do not matter.
  if (content_type.find("text/event-stream") != std::string::npos)
    return scan_event_stream(body, server_name);
  auto v = parse_message(body);
  if (!v && v.error().over_budget) return fail(refusal_text(server_name));
  if (!v) return fail(fmt::format("JSON parse error: {}\nBody: {}", v.error().message, body));
  return reply_value(std::move(*v));
}

}  // namespace

Result<json::Value> mcp_read_http_response(const http::Response& response) {
  // No server name is known here, so a refusal by the budget uses the reader's general text.
  return read_http_reply(response, nullptr);
}

}  // namespace ombr
