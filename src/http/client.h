#pragma once
// The project's one HTTP client (libcurl underneath). A Client carries the
// settings that outlive one request: time limits, default headers, a User-Agent
// and an optional in-memory cookie store shared by its requests. Every request
// gets a fresh connection, unless the client keeps its connections
// (Options::keep_connections). Bodies compressed with gzip, deflate or brotli
// are decoded; redirects are followed for http and https only, and credentials
// never follow a redirect to another origin. TLS certificates are always
// verified. One client may serve requests from several threads at once.
//
// Errors are texts in a small number of forms, which callers quote to users:
//   "error sending request for url ({url})"   nothing usable came back (no
//                                              connection, refused, reset, timed
//                                              out before the reply's head)
//   "request or response body error"           the reply broke off after its head
//   "error decoding response body"             a compressed body was damaged
//   "builder error: {why}"                     the client or request is malformed
//   "redirect to another origin refused for url ({url})"  (stay_on_origin)
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/monotonic_clock.h"
#include "util/result.h"

namespace ombr::http {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// True when the name is an HTTP token and the value holds no CR, LF or other
// control character (horizontal tab allowed): what may be put on the wire as is.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

struct Options {
  // Zero means no limit. `connect_timeout` covers establishing the connection;
  // `total_timeout` covers the whole request, redirects and body included.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  std::string user_agent;     // empty: no User-Agent header at all
  Headers default_headers;    // sent with every request, in this order
  bool cookie_store = false;  // keep cookies the replies set, in memory only
  bool follow_redirects = true;
  int max_redirects = 10;
  // Keep connections open between requests and reuse them (a few idle ones per
  // client, each taken by one request at a time, matched by origin): for a
  // client that serves many requests to the same services. Not with
  // cookie_store (create() refuses the two together).
  bool keep_connections = false;
  // Where the time already spent on a request's earlier hops is read, to give
  // the next hop what is left of `total_timeout` (none: steady_clock). The wait
  // within one hop is the transfer library's own.
  MonotonicClock* clock = nullptr;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // replace default headers of the same name (case-insensitive)
  std::optional<std::string> body;

  static Request get(std::string url);
  // POST with a JSON body and "Content-Type: application/json".
  static Request post_json(std::string url, std::string json_text);
  // POST with an "application/x-www-form-urlencoded" body.
  static Request post_form(std::string url,
                           const std::vector<std::pair<std::string, std::string>>& fields);
  Request& header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
  }
  // A header that carries a secret (an API key, say): like Authorization, it is
  // not sent on to another origin when a redirect leads there.
  Request& credential(std::string name, std::string value) {
    credential_names.push_back(name);
    return header(std::move(name), std::move(value));
  }
  std::vector<std::string> credential_names;
  // Refuse (rather than follow) a redirect to another origin: for services whose
  // requests must not leave the address they were configured with.
  bool stay_on_origin = false;
  // When not zero, the most body bytes (after decompression) this request takes:
  // past it the transfer stops, reading and decompressing included, and the
  // reply counts as complete with its body cut there (Head::body_cut).
  size_t max_body = 0;
};

struct Error {
  enum class Kind : uint8_t {
    Builder,  // bad URL, header or setting; nothing was sent
    Send,     // no reply head arrived
    Body,     // the reply head arrived, its body did not (whole)
    Decode,   // the body arrived but could not be decompressed
    Aborted,  // the caller's body callback asked to stop
  };
  Kind kind;
  std::string text;    // the user-facing text (see the header comment)
  std::string detail;  // libcurl's own words, for tests and debugging
  bool timed_out = false;
  // With timed_out: whether no connection was made in time (resolving,
  // connecting, the TLS handshake), and the limit that ran out.
  bool connecting = false;
  std::chrono::milliseconds limit{0};
};
template <class T>
using HttpResult = std::expected<T, Error>;

struct Head {
  int status = 0;
  Headers headers;        // of the final reply, in arrival order
  std::string final_url;  // after redirects
  bool body_cut = false;  // the body went past the request's max_body and was cut there

  // First header of that name (case-insensitive), or nullptr.
  const std::string* find(std::string_view name) const;
  std::string content_type() const;
};

struct Response : Head {
  std::string body;  // decompressed bytes

  // The body as UTF-8, decoded by the charset of the Content-Type.
  std::string text() const;
};

// Called with each piece of the final reply's body as it arrives (already
// decompressed); pieces may end anywhere, inside a line or a character.
// Returning false stops the transfer with an Aborted error.
using HeadFn = std::function<void(const Head&)>;
using ChunkFn = std::function<bool(std::string_view)>;

class Client {
 public:
  // Fails with "builder error: ..." for a header that cannot be sent.
  static Result<Client> create(Options options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // The whole reply, body read into memory.
  HttpResult<Response> send(const Request& request);
  // The reply streamed: on_head once the final reply's head is in, then
  // on_chunk for every piece of its body. Gives back the head.
  HttpResult<Head> stream(const Request& request, const HeadFn& on_head, const ChunkFn& on_chunk);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// Decodes body bytes to UTF-8 by the charset named in a Content-Type value;
// UTF-8 when none or an unknown one is named. Bytes that do not decode become
// U+FFFD.
std::string decode_text(std::string_view body, std::string_view content_type);

// Percent-encodes everything but ASCII letters, digits and "-._~".
std::string percent_encode(std::string_view text);
// application/x-www-form-urlencoded as the WHATWG URL standard serializes it
// (and OAuth servers read it): ASCII letters, digits and "*-._" kept, a blank
// as "+", every other byte as "%XX" (upper-case hexadecimal). Unlike
// percent_encode, "~" is escaped and "*" is not.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// "scheme://host:port" of an absolute http(s) URL, lower-cased, with the
// default port filled in; nullopt when the URL cannot be read.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace ombr::http
