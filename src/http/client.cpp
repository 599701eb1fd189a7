#include "http/client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "util/utf8.h"

namespace ombr::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Headers that carry credentials: never sent to an origin other than the one the
// caller addressed. The cookie engine scopes its own cookies by domain.
bool is_credential_header(std::string_view name) {
  return iequals(name, "Authorization") || iequals(name, "Proxy-Authorization") ||
         iequals(name, "Cookie");
}

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

bool is_http_scheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https";
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// The origin of a plain absolute http(s) URL, read without curl's URL parser,
// which costs more instructions than a whole request on a kept connection
// takes. Plain: "http" or "https" (any case), "://", a host name of ASCII
// letters, digits, '-' and '.' (labels not empty; a host any of whose labels
// begins with a digit must be a dotted quad of decimal numbers without leading
// zeros, as curl would otherwise rewrite it), an optional port of 1 to 5 digits
// without a leading zero and at most 65535, then '/', '?', '#' or the end; no
// blank or control character anywhere. Such a URL is one curl's parser takes
// as it stands, and the origin is the one it would give. Anything else (user
// information, IPv6 literals, percent signs, other bytes) gives nothing: the
// caller asks curl.
std::optional<std::string> plain_origin(std::string_view url) {
  bool https = url.size() > 8 && iequals(url.substr(0, 8), "https://");
  if (!https && !(url.size() > 7 && iequals(url.substr(0, 7), "http://"))) return std::nullopt;
  std::string_view rest = url.substr(https ? 8 : 7);
  size_t authority_end = rest.size();
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(rest[i]);
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
    if (authority_end == rest.size() && (c == '/' || c == '?' || c == '#')) authority_end = i;
  }
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view host = authority, port;
  if (size_t p = authority.find(':'); p != std::string_view::npos) {
    host = authority.substr(0, p);
    port = authority.substr(p + 1);
    unsigned number = 0;
    for (char c : port) number = ascii_digit(c) ? number * 10 + unsigned(c - '0') : 100'000;
    if (port.empty() || port.size() > 5 || port.front() == '0' || number > 65535)
      return std::nullopt;
  }
  // Labels: not empty, of letters, digits and '-'; one beginning with a digit
  // makes the host a number to curl, kept as it stands only as a dotted quad.
  size_t labels = 0;
  bool numeric = false, quad = true;
  for (size_t start = 0;; ++labels) {
    size_t dot = std::min(host.find('.', start), host.size());
    std::string_view label = host.substr(start, dot - start);
    if (label.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : label) {
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !ascii_digit(c) && c != '-') return std::nullopt;
      value = ascii_digit(c) ? value * 10 + unsigned(c - '0') : 1'000;
    }
    numeric = numeric || ascii_digit(label.front());
    quad = quad && label.size() <= 3 && value <= 255 && (label.size() == 1 || label.front() != '0');
    if (dot == host.size()) break;
    start = dot + 1;
  }
  if (numeric && !(quad && labels + 1 == 4)) return std::nullopt;
  std::string origin = https ? "https://" : "http://";
  for (char c : host) origin.push_back(ascii_lower(c));
  origin.push_back(':');
  origin.append(port.empty() ? (https ? "443" : "80") : port);
  return origin;
}

// "scheme://host:port" of a parsed http(s) URL, lower-cased, the default port
// filled in.
std::optional<std::string> origin_of(const UrlHandle& u) {
  auto scheme = u.get(CURLUPART_SCHEME);
  auto host = u.get(CURLUPART_HOST);
  auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  std::string sc = lower(*scheme);
  if (!is_http_scheme(sc)) return std::nullopt;
  return sc + "://" + lower(*host) + ":" + *port;
}

// Resolves `location` against `base`; nullopt when it cannot be read or leaves
// http and https behind (a redirect to file:, ftp: and the like is not followed).
std::optional<std::string> resolve_redirect(const std::string& base, const std::string& location) {
  UrlHandle u;
  if (curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK)
    return std::nullopt;
  auto scheme = u.get(CURLUPART_SCHEME);
  if (!scheme || !is_http_scheme(lower(*scheme))) return std::nullopt;
  return u.get(CURLUPART_URL);
}

Error make_error(Error::Kind kind, std::string text, std::string detail = {},
                 bool timed_out = false) {
  return Error{kind, std::move(text), std::move(detail), timed_out};
}

std::string send_error_text(std::string_view url) {
  return fmt::format("error sending request for url ({})", url);
}

}  // namespace

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  for (unsigned char c : name) {
    if (std::isalnum(c) && c < 0x80) continue;
    if (kSpecials.find(char(c)) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// ---- Request helpers ----------------------------------------------------------

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::post_json(std::string url, std::string json_text) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(json_text);
  r.headers.push_back({"Content-Type", "application/json"});
  return r;
}

Request Request::post_form(std::string url,
                           const std::vector<std::pair<std::string, std::string>>& fields) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = form_encode(fields);
  r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  return r;
}

const std::string* Head::find(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return &h.value;
  return nullptr;
}

std::string Head::content_type() const {
  const std::string* v = find("Content-Type");
  return v ? *v : std::string();
}

std::string Response::text() const {
  return decode_text(body, content_type());
}

// ---- Client -------------------------------------------------------------------

struct Client::Impl {
  Options options;
  CURLSH* share = nullptr;
  std::mutex share_mutex;

  // Handles at rest with their open connections (keep_connections), the most
  // recently used last, each with the origin it last spoke to.
  struct Idle {
    CURL* easy;
    std::optional<std::string> origin;
  };
  static constexpr size_t kMaxIdle = 8;
  std::mutex idle_mutex;
  std::vector<Idle> idle;

  ~Impl() {
    for (const Idle& i : idle) curl_easy_cleanup(i.easy);
    if (share) curl_share_cleanup(share);
  }

  // A handle for one request: an idle one that last spoke to that origin, else
  // any idle one (its connections elsewhere stay in its cache), else a new one.
  CURL* acquire(const std::optional<std::string>& origin) {
    if (options.keep_connections) {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        auto it = std::find_if(idle.rbegin(), idle.rend(),
                               [&](const Idle& i) { return i.origin == origin; });
        auto at = it == idle.rend() ? std::prev(idle.end()) : std::prev(it.base());
        CURL* easy = at->easy;
        idle.erase(at);
        return easy;
      }
    }
    return curl_easy_init();
  }

  void release(CURL* easy, std::optional<std::string> origin) {
    if (options.keep_connections) {
      std::lock_guard lock(idle_mutex);
      if (idle.size() < kMaxIdle) {
        idle.push_back({easy, std::move(origin)});
        return;
      }
    }
    curl_easy_cleanup(easy);
  }

  static void lock_cb(CURL*, curl_lock_data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_mutex.lock();
  }
  static void unlock_cb(CURL*, curl_lock_data, void* user) {
    static_cast<Impl*>(user)->share_mutex.unlock();
  }
};

Client::Client(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::create(Options options) {
  global_init();
  for (const auto& h : options.default_headers) {
    if (!valid_header_name(h.name))
      return fail(fmt::format("builder error: invalid header name \"{}\"", h.name));
    if (!valid_header_value(h.value))
      return fail(fmt::format("builder error: invalid value for header {}", h.name));
  }
  if (!valid_header_value(options.user_agent)) return fail("builder error: invalid User-Agent");
  // A kept handle is reset for each request, and curl's reset does not give
  // back the cookie engine's own list: the two do not go together.
  if (options.keep_connections && options.cookie_store)
    return fail("builder error: a client that keeps its connections has no cookie store");
  auto impl = std::make_unique<Impl>();
  if (options.cookie_store) {
    impl->share = curl_share_init();
    if (!impl->share) return fail("builder error: could not create the cookie store");
    curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb);
    curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb);
    curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  }
  impl->options = std::move(options);
  return Client(std::move(impl));
}

namespace {

// State of one transfer (one hop of a redirect chain).
struct Transfer {
  const Options* options = nullptr;
  std::string url;
  int redirects_left = 0;
  const HeadFn* on_head = nullptr;
  const ChunkFn* on_chunk = nullptr;
  size_t max_body = 0;    // 0: no cap
  size_t body_bytes = 0;  // of the final reply, handed on so far

  Head head;                               // the reply being read
  bool head_done = false;                  // the final reply's head was handed on
  std::optional<std::string> redirect_to;  // set when this reply is followed
  bool aborted = false;

  void start_reply() {
    head = Head{};
    head.headers.reserve(8);  // a usual reply's head, without regrowing
    redirect_to.reset();
    body_bytes = 0;
  }
};

size_t header_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A status line starts a reply (interim 1xx replies come before the real one).
    t->start_reply();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int status = 0;
      for (size_t i = sp + 1; i < line.size() && std::isdigit((unsigned char)line[i]); ++i)
        status = status * 10 + (line[i] - '0');
      t->head.status = status;
    }
    return line.size();
  }
  std::string_view body = trim_ows(line);
  if (!body.empty()) {
    auto colon = body.find(':');
    if (colon != std::string_view::npos)
      t->head.headers.push_back({std::string(trim_ows(body.substr(0, colon))),
                                 std::string(trim_ows(body.substr(colon + 1)))});
    return line.size();
  }
  // Blank line: the head is complete.
  int s = t->head.status;
  if (s >= 100 && s < 200) return line.size();
  bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
  if (redirect && t->options->follow_redirects) {
    if (const std::string* loc = t->head.find("Location")) {
      if (auto next = resolve_redirect(t->url, *loc)) {
        t->redirect_to = *next;
        return line.size();
      }
    }
  }
  t->head.final_url = t->url;
  t->head_done = true;
  if (t->on_head && *t->on_head) (*t->on_head)(t->head);
  return line.size();
}

size_t write_cb(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->redirect_to || !t->head_done) return len;  // a followed redirect's body is dropped
  size_t take = len;
  if (t->max_body > 0 && len > t->max_body - t->body_bytes) {
    take = t->max_body - t->body_bytes;
    t->head.body_cut = true;
  }
  t->body_bytes += take;
  if (take > 0 && t->on_chunk && *t->on_chunk && !(*t->on_chunk)(std::string_view(data, take))) {
    t->aborted = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Past the cap: stop reading (and decompressing) here.
  return t->head.body_cut ? CURL_WRITEFUNC_ERROR : len;
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// The origin of the request's URL (none when it has no host and port to
// compare), or why the request cannot be made: a URL that does not read, a
// scheme other than http(s), a header that cannot go on the wire.
HttpResult<std::optional<std::string>> check_request(const Request& request) {
  std::optional<std::string> origin = plain_origin(request.url);
  if (!origin) {
    UrlHandle u;
    if (curl_url_set(u.h, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK)
      return std::unexpected(make_error(
          Error::Kind::Builder, fmt::format("builder error: invalid URL ({})", request.url)));
    auto scheme = u.get(CURLUPART_SCHEME);
    if (!scheme || !is_http_scheme(lower(*scheme)))
      return std::unexpected(
          make_error(Error::Kind::Builder,
                     fmt::format("builder error: URL scheme is not allowed ({})", request.url)));
    origin = origin_of(u);
  }
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value))
      return std::unexpected(make_error(
          Error::Kind::Builder, fmt::format("builder error: invalid header \"{}\"", h.name)));
  }
  return origin;
}

// The client's default headers that the request does not replace (by name,
// case-insensitive), then the request's own.
std::vector<const Header*> merged_headers(const Options& opt, const Request& request) {
  std::vector<const Header*> headers;
  headers.reserve(opt.default_headers.size() + request.headers.size());
  for (const auto& d : opt.default_headers) {
    bool overridden = std::any_of(request.headers.begin(), request.headers.end(),
                                  [&](const Header& h) { return iequals(h.name, d.name); });
    if (!overridden) headers.push_back(&d);
  }
  for (const auto& h : request.headers) headers.push_back(&h);
  return headers;
}

// The options every hop starts from: its URL, the protocols, TLS checks, the
// time limits (what is left of the whole-request limit), and the cookie engine.
void set_hop_options(CURL* easy, const Options& opt, const std::string& url, CURLSH* share,
                     MonotonicClock& clock, MonotonicClock::time_point started) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed by the caller, with our checks
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip,deflate,br");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (opt.connect_timeout.count() > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(opt.connect_timeout.count()));
  else
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     long(INT32_MAX));  // curl's 300 s default would be a limit of ours
  if (opt.total_timeout.count() > 0) {
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - started);
    long left = long(std::max<int64_t>(1, (opt.total_timeout - elapsed).count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, left);
  }
  if (!opt.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, opt.user_agent.c_str());
  if (share) {
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // engine on, no file
  }
}

void set_method_and_body(CURL* easy, const std::string& method,
                         const std::optional<std::string>& body) {
  if (method == "GET" && !body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // Any other method, a GET with a body included: the body goes as given.
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    // POST, PUT and PATCH always carry a body, if only an empty one, so that
    // the server sees its length.
    if (body || method == "POST" || method == "PUT" || method == "PATCH") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body ? body->size() : 0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body ? body->data() : "");
    }
  }
}

// The header lines of one hop: credentials only to the request's own origin,
// no body headers once a redirect dropped the body.
void add_header_lines(SList& list, const std::vector<const Header*>& headers,
                      const Request& request, bool same_origin, bool body_dropped) {
  bool has_content_type = false;
  std::string line;
  for (const Header* header : headers) {
    const Header& h = *header;
    if (!same_origin &&
        (is_credential_header(h.name) ||
         std::any_of(request.credential_names.begin(), request.credential_names.end(),
                     [&](const std::string& n) { return iequals(n, h.name); })))
      continue;
    if (body_dropped && (iequals(h.name, "Content-Type") || iequals(h.name, "Content-Length")))
      continue;
    if (iequals(h.name, "Content-Type")) has_content_type = true;
    line.assign(h.name);
    line.append(h.value.empty() ? ";" : ": ");
    line.append(h.value);
    list.add(line);
  }
  if (!has_content_type) list.add("Content-Type:");  // curl would invent a form type
  list.add("Expect:");                               // no 100-continue round trip for large bodies
}

// What a failed transfer comes to; for a time limit that ran out, also which
// limit it was.
Error transfer_error(CURL* easy, CURLcode rc, const Transfer& t, const Options& opt) {
  std::string detail = curl_easy_strerror(rc);
  bool timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  if (t.aborted) return make_error(Error::Kind::Aborted, "request aborted", detail);
  if (rc == CURLE_BAD_CONTENT_ENCODING)
    return make_error(Error::Kind::Decode, "error decoding response body", detail);
  Error e = t.head_done
                ? make_error(Error::Kind::Body, "request or response body error", detail, timed_out)
                : make_error(Error::Kind::Send, send_error_text(t.url), detail, timed_out);
  if (timed_out) {
    // Nothing was sent yet: the time ran out resolving, connecting or in
    // the TLS handshake (a reused connection is ready at once).
    curl_off_t ready = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &ready);
    e.connecting = ready == 0;
    const auto& connect = opt.connect_timeout;
    const auto& total = opt.total_timeout;
    e.limit = e.connecting && connect.count() > 0 && (total.count() == 0 || connect <= total)
                  ? connect
                  : total;
  }
  return e;
}

}  // namespace

HttpResult<Head> Client::stream(const Request& request, const HeadFn& on_head,
                                const ChunkFn& on_chunk) {
  const Options& opt = m_impl->options;
  auto checked = check_request(request);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const std::optional<std::string> origin = std::move(*checked);
  const std::vector<const Header*> headers = merged_headers(opt, request);

  MonotonicClock& clock = opt.clock ? *opt.clock : steady_monotonic_clock();
  const auto started = clock.monotonic();
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  bool body_dropped = false;  // a redirect turned the request into a GET

  Transfer t;
  t.options = &opt;
  t.url = request.url;
  t.redirects_left = opt.max_redirects;
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  t.max_body = request.max_body;

  std::optional<std::string> hop_origin = origin;  // of t.url
  CURL* easy = nullptr;
  // The last hop's handle goes back to the client (kept, with the origin whose
  // connection it now holds, when the client keeps its connections).
  struct Return {
    Impl& impl;
    CURL*& easy;
    std::optional<std::string>& origin;
    ~Return() {
      if (easy) impl.release(easy, std::move(origin));
    }
  } give_back{*m_impl, easy, hop_origin};

  for (;;) {
    if (opt.keep_connections) {
      // One kept handle for the whole request, every hop starting from no
      // options at all (it still holds the previous ones); its connections
      // and caches stay.
      if (!easy) easy = m_impl->acquire(hop_origin);
      if (easy) curl_easy_reset(easy);
    } else {
      // A new handle, and so a new connection, for every hop.
      if (easy) curl_easy_cleanup(std::exchange(easy, nullptr));
      easy = curl_easy_init();
    }
    if (!easy) return std::unexpected(make_error(Error::Kind::Builder, "builder error: no handle"));
    set_hop_options(easy, opt, t.url, m_impl->share, clock, started);
    set_method_and_body(easy, method, body);
    SList list;
    add_header_lines(list, headers, request, origin && hop_origin == origin, body_dropped);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

    t.start_reply();
    CURLcode rc = curl_easy_perform(easy);

    if (rc != CURLE_OK && t.head.body_cut && !t.aborted)
      return std::move(t.head);  // stopped at the cap
    if (rc != CURLE_OK) return std::unexpected(transfer_error(easy, rc, t, opt));
    if (!t.redirect_to) {
      if (!t.head_done) {
        // A reply without a complete head (the peer closed early).
        return std::unexpected(make_error(Error::Kind::Send, send_error_text(t.url), "no reply"));
      }
      return std::move(t.head);
    }
    if (request.stay_on_origin && url_origin(*t.redirect_to) != origin)
      return std::unexpected(make_error(
          Error::Kind::Send, fmt::format("redirect to another origin refused for url ({})", t.url),
          *t.redirect_to));
    if (t.redirects_left-- <= 0)
      return std::unexpected(
          make_error(Error::Kind::Send, send_error_text(t.url), "too many redirects"));
    int s = t.head.status;
    if (s == 303 || ((s == 301 || s == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      body.reset();
      body_dropped = true;
    }
    t.url = *t.redirect_to;
    hop_origin = url_origin(t.url);
  }
}

HttpResult<Response> Client::send(const Request& request) {
  Response out;
  auto head = stream(request, nullptr, [&](std::string_view piece) {
    out.body.append(piece);
    return true;
  });
  if (!head) return std::unexpected(std::move(head).error());
  static_cast<Head&>(out) = std::move(*head);
  return out;
}

// ---- Text and URL helpers -----------------------------------------------------------

namespace {

std::string charset_of(std::string_view content_type) {
  std::string lc = lower(content_type);
  size_t pos = 0;
  while ((pos = lc.find("charset", pos)) != std::string::npos) {
    size_t k = pos + 7;
    while (k < lc.size() && (lc[k] == ' ' || lc[k] == '\t')) ++k;
    if (k < lc.size() && lc[k] == '=') {
      ++k;
      while (k < lc.size() && (lc[k] == ' ' || lc[k] == '\t')) ++k;
      std::string value;
      if (k < lc.size() && lc[k] == '"') {
        ++k;
        while (k < lc.size() && lc[k] != '"') value.push_back(lc[k++]);
      } else {
        while (k < lc.size() && lc[k] != ';' && lc[k] != ' ' && lc[k] != '\t')
          value.push_back(lc[k++]);
      }
      return value;
    }
    pos = k;
  }
  return {};
}

}  // namespace

std::string decode_text(std::string_view body, std::string_view content_type) {
  std::string cs = charset_of(content_type);
  if (cs.empty() || cs == "utf-8" || cs == "utf8")
    return is_valid_utf8(body) ? std::string(body) : utf8_lossy(body);
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(cs.c_str(), &err);
  if (U_FAILURE(err) || !conv) return utf8_lossy(body);
  std::unique_ptr<UConverter, void (*)(UConverter*)> guard(conv, ucnv_close);
  std::u16string wide(body.size() * 2 + 16, u'\0');
  err = U_ZERO_ERROR;
  int32_t len = ucnv_toUChars(conv, wide.data(), int32_t(wide.size()), body.data(),
                              int32_t(body.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    wide.assign(size_t(len) + 1, u'\0');
    err = U_ZERO_ERROR;
    len = ucnv_toUChars(conv, wide.data(), int32_t(wide.size()), body.data(), int32_t(body.size()),
                        &err);
  }
  if (U_FAILURE(err)) return utf8_lossy(body);
  std::string out(size_t(len) * 3 + 4, '\0');
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), int32_t(out.size()), &out_len, wide.data(), len, 0xFFFD, nullptr,
                     &err);
  if (U_FAILURE(err)) return utf8_lossy(body);
  out.resize(size_t(out_len));
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c < 0x80 && std::isalnum(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto encode = [&](std::string_view s) {
    for (unsigned char c : s) {
      if ((c < 0x80 && std::isalnum(c)) || c == '*' || c == '-' || c == '.' || c == '_') {
        out.push_back(char(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
  };
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    encode(name);
    out.push_back('=');
    encode(value);
  }
  return out;
}

std::optional<std::string> url_origin(std::string_view url) {
  if (auto plain = plain_origin(url)) return plain;
  global_init();
  UrlHandle u;
  std::string s(url);
  if (curl_url_set(u.h, CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return origin_of(u);
}

}  // namespace ombr::http
