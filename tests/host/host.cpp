#include "host/host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "json/value.h"
#include "json/writer.h"
#include "platform/appconfig/access.h"
#include "platform/appconfig/asset_table.h"
#include "platform/appconfig/config.h"
#include "platform/appconfig/facility_args.h"

namespace ombr::host {

struct Host::Request {
  std::string method, path, body, content_type;
  bool close = false;  // the client asked to close the connection after this one
};

namespace {

// The page side: answers the interface's bridge messages over HTTP, as the
// desktop shell's own script answers them natively.
constexpr const char* kShim = R"JS((() => {
  const post = (m) => window.postMessage(m, "*");
  window.addEventListener("message", async (e) => {
    if (e.source !== window) return;
    const d = e.data;
    if (!d || typeof d !== "object" || d.ombrBridge !== "call") return;
    const id = d.id;
    try {
      const res = await fetch("/__ombr/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ name: String(d.name), args: d.args === undefined ? {} : d.args }),
      });
      const r = await res.text();
      post(r[0] === "1" ? { ombrBridge: "reply", id, ok: true, value: r.slice(1) }
                        : { ombrBridge: "reply", id, ok: false, error: r.slice(1) });
    } catch (err) {
      post({ ombrBridge: "reply", id, ok: false, error: String((err && err.message) || err) });
    }
  });
  // Each message is one batch, handed on as the shell hands on its own.
  const events = new EventSource("/__ombr/events");
  events.onmessage = (e) => post({ ombrBridge: "events", batch: e.data });
})();
)JS";

// Set on the thread that runs the host's main loop.
thread_local bool t_on_main_thread = false;

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

std::string response(int status, std::string_view type, std::string_view body,
                     bool keep_alive = false) {
  const char* reason = status == 200   ? "OK"
                       : status == 404 ? "Not Found"
                       : status == 415 ? "Unsupported Media Type"
                                       : "Bad Request";
  std::ostringstream o;
  o << "HTTP/1.1 " << status << " " << reason << "\r\nContent-Type: " << type
    << "\r\nContent-Length: " << body.size()
    << "\r\nCache-Control: no-store\r\nConnection: " << (keep_alive ? "keep-alive" : "close")
    << "\r\n\r\n"
    << body;
  return o.str();
}

using Request = Host::Request;

// Reads one request (head and Content-Length body) from what `buf` holds and
// what the connection brings; false on a bad one or when the connection ends.
// What follows the request stays in `buf` for the next one.
bool read_request(int fd, std::string& buf, Request& r) {
  char chunk[8192];
  size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > 64 * 1024) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return false;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, size_t(n));
  }
  std::istringstream head(buf.substr(0, head_end));
  std::string line, version;
  std::getline(head, line);
  std::istringstream(line) >> r.method >> r.path >> version;
  size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") length = std::stoul(value);
    if (name == "content-type") r.content_type = value;
    if (name == "connection") {
      for (auto& c : value) c = char(std::tolower(static_cast<unsigned char>(c)));
      r.close = value.find("close") != std::string::npos;
    }
  }
  if (length > (64u << 20)) return false;
  buf.erase(0, head_end + 4);
  while (buf.size() < length) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return false;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, size_t(n));
  }
  r.body = buf.substr(0, length);
  buf.erase(0, length);
  if (auto q = r.path.find('?'); q != std::string::npos) r.path.resize(q);
  return true;
}

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A dialog as the shell would show it, for tests to check.
json::Value describe_dialog(const shell::DialogRequest& r) {
  json::Value d = json::Value::object();
  d["kind"] = json::Value(r.save ? "save" : r.directory ? "folder" : "open");
  d["multiple"] = json::Value(r.multiple);
  d["title"] = json::Value(r.title);
  d["defaultPath"] = json::Value(r.default_path);
  json::Value filters = json::Value::array();
  for (const shell::DialogFilter& f : r.filters) {
    json::Value one = json::Value::object();
    one["name"] = json::Value(f.name);
    one["extensions"] = json::Value::array();
    for (const std::string& e : f.extensions) one["extensions"].push_back(json::Value(e));
    filters.push_back(std::move(one));
  }
  d["filters"] = std::move(filters);
  return d;
}

// What a test queued as the user's choice: null (cancelled), a path, or paths.
Result<std::vector<std::string>> chosen_paths(const json::Value& v) {
  std::vector<std::string> out;
  if (v.is_string()) out.push_back(v.as_string());
  if (v.is_array())
    for (const json::Value& p : v.as_array()) {
      if (!p.is_string()) return fail("the test's dialog answer is not a list of paths");
      out.push_back(p.as_string());
    }
  if (!v.is_null() && !v.is_string() && !v.is_array())
    return fail("the test's dialog answer is not a path");
  return out;
}

}  // namespace

// The core's events go to every open event stream.
class Host::Events final : public EventSink {
 public:
  explicit Events(Host& host) : m_host(host) {}
  void emit(std::string_view name, std::string payload) override {
    m_host.broadcast(std::string(name), payload);
  }

 private:
  Host& m_host;
};

// The core's URL opener: records the URL like the page's opener does.
class Host::Opener final : public UrlOpener {
 public:
  explicit Opener(Host& host) : m_host(host) {}
  Status open(const std::string& url) override { return m_host.record_opened(url); }

 private:
  Host& m_host;
};

Status Host::record_opened(const std::string& url) {
  if (!shell::url_in_opener_scope(url)) return fail(shell::url_refused_text(url));
  std::lock_guard lock(m_mutex);
  m_opened.push_back(url);
  return {};
}

Host::Host(HostOptions options)
    : m_options(std::move(options)),
      m_events(std::make_unique<Events>(*this)),
      m_opener(std::make_unique<Opener>(*this)) {
  CoreOptions co;
  co.events = m_events.get();
  co.opener = m_opener.get();
  co.data_dir = m_options.data_dir;
  m_core = std::make_unique<Core>(std::move(co));
  m_loop = m_core->headless_loop();

  m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
  addr.sin_port = htons(m_options.port);
  if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listen_fd, 64) != 0)
    throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
  socklen_t len = sizeof addr;
  ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  m_acceptor = std::thread([this] { accept_loop(); });
}

Host::~Host() {
  stop();
  ::shutdown(m_listen_fd, SHUT_RDWR);
  ::close(m_listen_fd);
  if (m_acceptor.joinable()) m_acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_mutex);
    // Idle kept-alive connections and event streams end now.
    for (int fd : m_open_fds) ::shutdown(fd, SHUT_RDWR);
    workers.swap(m_workers);
  }
  for (auto& t : workers) t.join();
}

void Host::run() {
  t_on_main_thread = true;
  while (!m_stopping) m_core->headless_loop()->pump_for(std::chrono::milliseconds(100));
}

void Host::stop() {
  m_stopping = true;
  if (m_core && m_core->headless_loop()) m_core->headless_loop()->wake();
}

void Host::accept_loop() {
  while (!m_stopping) {
    pollfd p{m_listen_fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Replies and events go out as soon as written: without this, an event
    // written while the previous one is unacknowledged waits for the client's
    // delayed acknowledgement (tens of milliseconds).
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(m_mutex);
    m_open_fds.push_back(fd);
    m_workers.emplace_back([this, fd] { serve(fd); });
  }
}

void Host::broadcast(const std::string& name, const std::string& payload) {
  HeadlessMainLoop* loop = m_loop.load();
  if (!loop) return;  // the core is still being made: no page can be listening
  // Queued and delivered on the main thread, as the shell does: each batch has
  // one delivery posted, which takes the events that joined it by then.
  bool new_batch = false;
  {
    std::lock_guard lock(m_batch_mutex);
    new_batch = m_batches.empty() || m_batch_closed;
    if (new_batch) {
      m_batches.emplace_back("[");
      m_batch_closed = false;
    }
    std::string& batch = m_batches.back();
    if (batch.size() > 1) batch += ',';
    json::append_string(batch, name);
    batch += ',';
    json::append_string(batch, payload);
  }
  if (new_batch) loop->post([this] { deliver_batch(); });
}

void Host::close_batch() {
  std::lock_guard lock(m_batch_mutex);
  m_batch_closed = true;
}

void Host::deliver_batch() {
  std::string frame;
  {
    std::lock_guard lock(m_batch_mutex);
    if (m_batches.empty()) return;
    frame = "data: " + m_batches.front() + "]\n\n";
    m_batches.pop_front();
  }
  std::lock_guard lock(m_mutex);
  for (auto it = m_event_fds.begin(); it != m_event_fds.end();) {
    if (write_all(*it, frame)) {
      ++it;
    } else {
      ::shutdown(*it, SHUT_RDWR);
      it = m_event_fds.erase(it);
    }
  }
}

std::string Host::invoke(const std::string& body) {
  auto parsed = json::parse(body);
  const std::string* name = parsed ? parsed->find_string("name") : nullptr;
  if (!name) return "0malformed bridge message";
  const json::Value* a = parsed->find("args");
  json::Value args = a ? *a : json::Value::object();
  {
    json::Value call = json::Value::object();
    call["name"] = json::Value(*name);
    call["args"] = args;
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  if (name->starts_with("shell:")) return facility(*name, args);

  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  std::string command = *name;
  // On the main thread, like the app: synchronous commands never run at once.
  m_core->headless_loop()->post([this, command, args, promise] {
    bool found = m_core->dispatcher().invoke(command, args, [this, promise](Result<std::string> r) {
      // Answered at once on the main thread; from another thread after the
      // events that thread sent before answering, as the shell orders them.
      if (t_on_main_thread) return promise->set_value(std::move(r));
      close_batch();
      m_loop.load()->post([promise, r = std::move(r)]() mutable { promise->set_value(std::move(r)); });
    });
    if (!found) promise->set_value(fail(command_not_found_text(command)));
  });
  Result<std::string> r = future.get();
  return r ? "1" + *r : "0" + r.error();
}

std::string Host::facility(const std::string& name, const json::Value& args) {
  using shell::Access;
  switch (shell::facility_access(name)) {
    case Access::Refused:
      return "0" + shell::facility_refused_text(name);
    case Access::Unknown:
      return "0" + shell::facility_unknown_text(name);
    case Access::Granted:
      break;
  }
  if (name == "shell:dialog.open" || name == "shell:dialog.save") {
    // Read as the shell reads it: a call the shell would refuse is refused here.
    auto request = shell::read_dialog_request(args, name == "shell:dialog.save");
    if (!request) return "0" + request.error();
    std::lock_guard lock(m_mutex);
    m_dialogs.push_back(describe_dialog(*request));
    if (m_dialog_results.empty()) return "1null";  // cancelled
    json::Value queued = std::move(m_dialog_results.front());
    m_dialog_results.pop_front();
    auto paths = chosen_paths(queued);
    if (!paths) return "0" + paths.error();
    // A file chooser for one path never gives back two.
    if (!request->multiple && paths->size() > 1)
      return "0the test answered a dialog for one path with " + std::to_string(paths->size());
    return "1" + shell::dialog_reply(*request, *paths);
  }
  if (name == "shell:opener.open_url") {
    auto url = shell::read_open_url(args);
    if (!url) return "0" + url.error();
    if (auto opened = record_opened(*url); !opened) return "0" + opened.error();
    return "1null";
  }
  if (name == "shell:event.listen" || name == "shell:event.unlisten") return "1null";
  if (name == "shell:app.name") return "1" + json::write_compact(json::Value(shell::kProductName));
  if (name == "shell:app.version") return "1" + json::write_compact(json::Value(shell::kVersion));
  if (name == "shell:app.identifier")
    return "1" + json::write_compact(json::Value(shell::kIdentifier));
  return "0" + name + " is not available in the test host";
}

// Serves one connection: requests one after another (the page's calls reuse
// their connections), or one event stream.
void Host::serve(int fd) {
  std::string buf;
  Request r;
  while (!m_stopping && read_request(fd, buf, r) && serve_one(fd, r) && !r.close) r = Request{};
  {
    std::lock_guard lock(m_mutex);
    std::erase(m_open_fds, fd);
  }
  ::close(fd);
}

bool Host::serve_one(int fd, const Request& r) {
  std::filesystem::path dist = m_options.dist_dir;
  std::string out;
  auto reply = [&](int status, std::string_view type, std::string_view body) {
    return response(status, type, body, !r.close);
  };
  if (r.method == "GET" && r.path == "/__ombr/events") {
    {
      // Listed before the head goes out: an event emitted once the client has
      // seen the stream open is never missed.
      std::lock_guard lock(m_mutex);
      m_event_fds.push_back(fd);
      write_all(fd,
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: "
                "no-store\r\n\r\n: open\n\n");
    }
    // Held open until the client goes or the host stops.
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    std::lock_guard lock(m_mutex);
    std::erase(m_event_fds, fd);
    return false;
  }
  if (r.method == "POST") {
    if (!r.content_type.starts_with("application/json")) {
      out = reply(415, "text/plain", "application/json only");
    } else if (r.path == "/__ombr/invoke") {
      out = reply(200, "text/plain; charset=utf-8", invoke(r.body));
    } else if (r.path == "/__ombr/dialog") {
      auto v = json::parse(r.body);
      const json::Value* res = v ? v->find("result") : nullptr;
      std::lock_guard lock(m_mutex);
      m_dialog_results.push_back(res ? *res : json::Value());
      out = reply(200, "application/json", "null");
    } else {
      out = reply(404, "text/plain", "not found");
    }
  } else if (r.method == "GET" && r.path == "/__ombr/shim.js") {
    out = reply(200, "text/javascript", kShim);
  } else if (r.method == "GET" && r.path == "/__ombr/opened") {
    json::Value list = json::Value::array();
    {
      std::lock_guard lock(m_mutex);
      for (auto& u : m_opened) list.push_back(json::Value(u));
    }
    out = reply(200, "application/json", json::write_compact(list));
  } else if (r.method == "GET" && r.path == "/__ombr/dialogs") {
    std::string list;
    {
      std::lock_guard lock(m_mutex);
      list = json::write_compact(m_dialogs);
    }
    out = reply(200, "application/json", list);
  } else if (r.method == "GET" && r.path == "/__ombr/calls") {
    std::string list;
    {
      std::lock_guard lock(m_mutex);
      list = json::write_compact(m_calls);
    }
    out = reply(200, "application/json", list);
  } else if (r.method == "GET" && r.path == "/api/tags") {
    out = reply(200, "application/json",
                R"({"models":[{"name":"test-model"},{"name":"other-model"}]})");
  } else if (r.method == "GET") {
    std::string path = r.path == "/" ? "/index.html" : r.path;
    bool safe = path.find("/..") == std::string::npos && path.find('\\') == std::string::npos;
    auto data = safe ? read_file(dist / path.substr(1)) : std::nullopt;
    if (!data) {
      out = reply(404, "text/plain", "not found");
    } else {
      if (path == "/index.html") {
        // The shim runs before the interface's module script.
        auto at = data->find("<script");
        data->insert(at == std::string::npos ? 0 : at,
                     "<script src=\"/__ombr/shim.js\"></script>\n    ");
      }
      out = reply(200, assets::content_type(path), *data);
    }
  } else {
    out = reply(400, "text/plain", "bad request");
  }
  return write_all(fd, out);
}

}  // namespace ombr::host
