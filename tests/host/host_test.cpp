/*
 * Drives a live host over plain loopback sockets and checks what it answers, byte for byte where
 * it can. The fixture gives each test a fresh host with an empty data folder, and its main loop
 * runs on a second thread because bridge commands and event delivery are posted there. Most tests
 * go through `http`, which opens one connection per request, and `body_of`, which strips the head.
 * The keep-alive and event stream tests hold a socket themselves and read up to a marker. The last
 * test loads the page in a real browser, if one is installed.
 */
#include "host/host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "support/peer_skip.h"

namespace ombr::host {
namespace {

// Gives a connected socket that the caller must close, or -1, in which case nothing is left open.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `until` shows up, the peer closes, or 30 s pass.
std::string read_some(int fd, const std::string& until = "") {
  std::string out;
  char buf[4096];
  for (;;) {
    // Checked before waiting: once the marker is in, an open connection may send nothing more, and
    // another poll would sit out its full timeout.
    if (!until.empty() && out.find(until) != std::string::npos) break;
    pollfd p{fd, POLLIN, 0};
    // The 30 s start anew with each wait. A timeout is not told apart from a close: the caller
    // gets what had come by then.
    if (::poll(&p, 1, 30'000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    // Bytes that arrive in the same read after the marker are returned too, not kept for the next
    // call.
    out.append(buf, size_t(n));
  }
  return out;
}

// Asks the host to close after its answer, so reading to the end yields exactly one reply. When
// connecting fails the text has no blank line, and `body_of` turns it into an empty string.
std::string http(uint16_t port, const std::string& method, const std::string& path,
                 const std::string& body = "", const std::string& type = "application/json") {
  int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (method == "POST")
    req += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out = read_some(fd);
  ::close(fd);
  return out;
}

// Cuts at the first blank line, so "HTTP/1.1 200 OK ... \r\n\r\n1[]" gives "1[]".
std::string body_of(const std::string& reply) {
  auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

class HostTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs a string of its own to change.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ombr-hosttest-XXXXXX").string();
    m_dir = mkdtemp(tmpl.data());
    m_host = std::make_unique<Host>(HostOptions{OMBR_UI_DIST, (m_dir / "ombrevia").string(), 0});
    // Without this thread an invoked command would never be taken from the loop, and its request
    // would wait forever for the answer.
    m_main = std::thread([this] { m_host->run(); });
  }
  void TearDown() override {
    // The order matters: stop() ends run(), the join makes sure nothing still uses the host, and
    // the folder goes only after the core that works in it.
    m_host->stop();
    m_main.join();
    m_host.reset();
    std::filesystem::remove_all(m_dir);
  }
  uint16_t port() { return m_host->port(); }

  std::filesystem::path m_dir;
  std::unique_ptr<Host> m_host;
  std::thread m_main;
};

TEST_F(HostTest, ServesThePageWithTheShimFirstAndOnlyDistFiles) {
  std::string page = http(port(), "GET", "/");
  EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
  auto shim = page.find("<script src=\"/__ombr/shim.js\"></script>");
  auto module = page.find("<script type=\"module\"");
  ASSERT_NE(shim, std::string::npos);
  ASSERT_NE(module, std::string::npos);
  EXPECT_LT(shim, module);
  EXPECT_NE(http(port(), "GET", "/__ombr/shim.js").find("text/javascript"), std::string::npos);
  EXPECT_NE(http(port(), "GET", "/ombrevia.svg").find("image/svg+xml"), std::string::npos);
  // The first two are refused for containing "/.." before any file is opened; the others name no
  // file in the dist folder, where case counts.
  for (const char* path :
       {"/../package.json", "/assets/../../package.json", "/nope.js", "/INDEX.HTML"})
    EXPECT_NE(http(port(), "GET", path).find(" 404 "), std::string::npos) << path;
}

TEST_F(HostTest, InvokesTheRealCore) {
  // The cases run in order against one host. The dialog case must come while no answer is queued,
  // which reads as cancelled.
  struct Case {
    const char* body;
    const char* reply;
  } cases[] = {
      {R"({"name":"get_jobs","args":{}})", "1[]"},
      {R"({"name":"get_allowed_dirs"})", "1[]"},
      {R"({"name":"no_such","args":{}})", "0Command no_such not found"},
      {R"({"name":"shell:dialog.message","args":{}})",
       "0shell:dialog.message not allowed by the access rules"},
      {R"({"name":"shell:opener.open_url","args":{"url":"file:///etc/passwd"}})",
       "0url not allowed by the opener's scope: file:///etc/passwd"},
      {R"({"name":"shell:opener.open_url","args":{"url":"https://example.org/"}})", "1null"},
      {R"({"name":"shell:dialog.open","args":{}})", "1null"},
      {"not json", "0malformed bridge message"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(body_of(http(port(), "POST", "/__ombr/invoke", c.body)), c.reply) << c.body;
  // The refused file URL is missing here: a URL is recorded only after it passes the scope check.
  EXPECT_EQ(body_of(http(port(), "GET", "/__ombr/opened")), R"(["https://example.org/"])");
  // The next dialog answers what a test set up.
  http(port(), "POST", "/__ombr/dialog", R"({"result":"/home/someone/picked.txt"})");
  EXPECT_EQ(
      body_of(http(port(), "POST", "/__ombr/invoke", R"({"name":"shell:dialog.save","args":{}})")),
      "1\"/home/someone/picked.txt\"");
  // A form post from another page (no JSON content type) is refused.
  EXPECT_NE(
      http(port(), "POST", "/__ombr/invoke", R"({"name":"get_jobs"})", "text/plain").find(" 415 "),
      std::string::npos);
}

TEST_F(HostTest, LogsTheInvokedCommandsAndListsModels) {
  http(port(), "POST", "/__ombr/invoke", R"({"name":"get_jobs","args":{}})");
  http(port(), "POST", "/__ombr/invoke", R"({"name":"set_allowed_dirs","args":{"dirs":["/x"]}})");
  // Keys come back in ascending order, so "args" precedes "name" although the calls were sent the
  // other way round.
  EXPECT_EQ(
      body_of(http(port(), "GET", "/__ombr/calls")),
      R"([{"args":{},"name":"get_jobs"},{"args":{"dirs":["/x"]},"name":"set_allowed_dirs"}])");
  // The host can stand in as the model host: the core lists its models.
  std::string set = R"({"name":"set_ollama_host","args":{"host":")" + m_host->base_url() + R"("}})";
  EXPECT_EQ(body_of(http(port(), "POST", "/__ombr/invoke", set)), "1null");
  // The host answers the core's model request on another connection's thread while this invoke is
  // still waiting.
  EXPECT_EQ(body_of(http(port(), "POST", "/__ombr/invoke", R"({"name":"get_models"})")),
            R"(1["test-model","other-model"])");
}

// Dialog calls are read with the shell's own code: what the shell would refuse
// is refused, and the queued choice comes back in the form the shell gives.
TEST_F(HostTest, AnswersDialogsAsTheShellWould) {
  auto invoke = [&](const std::string& body) {
    return body_of(http(port(), "POST", "/__ombr/invoke", body));
  };
  // `result` is spliced in as raw JSON, so a path has to bring its own quotes.
  auto queue = [&](const std::string& result) {
    http(port(), "POST", "/__ombr/dialog", R"({"result":)" + result + "}");
  };
  // the options beside `options`, where the shell never looks
  EXPECT_EQ(invoke(R"({"name":"shell:dialog.open","args":{"directory":true,"title":"T"}})"),
            "0shell:dialog.open: unknown argument `directory` (the dialog's settings go in "
            "`options`)");
  queue(R"(["/a","/b"])");
  EXPECT_EQ(invoke(R"({"name":"shell:dialog.open","args":{"options":{"multiple":true}}})"),
            R"(1["/a","/b"])");
  queue(R"("/a")");
  // With `multiple` set, even a single chosen path comes back as a list.
  EXPECT_EQ(invoke(R"({"name":"shell:dialog.open","args":{"options":{"multiple":true}}})"),
            R"(1["/a"])");
  queue(R"(["/a","/b"])");
  // The mismatched answer is taken off the queue all the same, so it can't leak into the next
  // dialog.
  EXPECT_EQ(invoke(R"({"name":"shell:dialog.open","args":{"options":{"directory":true}}})"),
            "0the test answered a dialog for one path with 2");
  queue("null");
  EXPECT_EQ(
      invoke(R"({"name":"shell:dialog.save","args":{"options":{"title":"Export Profile",)"
             R"("defaultPath":"a.json","filters":[{"name":"JSON","extensions":["json"]}]}}})"),
      "1null");
  // Four entries for five calls: the one refused for its arguments was never recorded, while the
  // folder dialog was, since recording comes before its answer is checked.
  EXPECT_EQ(body_of(http(port(), "GET", "/__ombr/dialogs")),
            R"([{"defaultPath":"","filters":[],"kind":"open","multiple":true,"title":"Open"},)"
            R"({"defaultPath":"","filters":[],"kind":"open","multiple":true,"title":"Open"},)"
            R"({"defaultPath":"","filters":[],"kind":"folder","multiple":false,)"
            R"("title":"Choose a folder"},)"
            R"({"defaultPath":"a.json","filters":[{"extensions":["json"],"name":"JSON"}],)"
            R"("kind":"save","multiple":false,"title":"Export Profile"}])");
}

// The page's calls reuse their connection: requests one after another on one
// socket, a body sent apart from its head, until the client asks to close.
TEST_F(HostTest, AnswersRequestsOneAfterAnotherOnOneConnection) {
  int fd = connect_to(port());
  ASSERT_GE(fd, 0);
  auto invoke = [&](const std::string& body, bool close) {
    std::string head =
        "POST /__ombr/invoke HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  };
  invoke(R"({"name":"get_allowed_dirs","args":{}})", false);
  // The connection stays open here, so the expected end of the reply serves as the marker; waiting
  // for a close would cost the whole timeout.
  std::string first = read_some(fd, "\r\n\r\n1[]");
  EXPECT_NE(first.find("Connection: keep-alive"), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with("\r\n\r\n1[]")) << first;
  invoke(R"({"name":"no_such_command","args":{}})", true);
  std::string second = read_some(fd);  // to the end: the host closes after it
  EXPECT_NE(second.find("Connection: close"), std::string::npos) << second;
  EXPECT_TRUE(second.ends_with("\r\n\r\n0Command no_such_command not found")) << second;
  ::close(fd);
}

TEST_F(HostTest, StreamsTheCoreEventsInBatchesAsTheShellDelivers) {
  int fd = connect_to(port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /__ombr/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  // The stream is registered before this greeting is written, so events emitted after reading it
  // can't be missed.
  ASSERT_NE(read_some(fd, ": open\n\n").find("text/event-stream"), std::string::npos);
  auto& events = m_host->core().app().events;
  events.emit("agent-token", R"({"text":"a\nb"})");
  // The payload travels as a JSON string inside the list. Its backslash is escaped once more, and
  // no raw line break can split the message.
  EXPECT_EQ(read_some(fd, "\n\n"), "data: [\"agent-token\",\"{\\\"text\\\":\\\"a\\\\nb\\\"}\"]\n\n");

  // Events sent while the main thread is busy wait for it and go as one batch, in order.
  std::promise<void> entered, release;
  m_host->core().headless_loop()->post([&] {
    entered.set_value();
    release.get_future().wait();
  });
  // Makes sure the loop is already held up; otherwise the first event could be delivered before
  // the second joins it.
  entered.get_future().wait();
  // This opens a batch and posts its delivery behind the blocked task; the next event finds the
  // batch still open and joins it.
  events.emit("agent-token", R"({"delta":"x"})");
  events.emit("agent-done", "{}");
  release.set_value();
  EXPECT_EQ(read_some(fd, "\n\n"),
            "data: [\"agent-token\",\"{\\\"delta\\\":\\\"x\\\"}\",\"agent-done\",\"{}\"]\n\n");
  ::close(fd);
}

TEST_F(HostTest, ChromiumRendersThePageThroughTheHost) {
  const char* chromium = "/usr/bin/chromium";
  if (access(chromium, X_OK) != 0) OMBR_SKIP_WITHOUT_PEER("no chromium");
  std::string profile = (m_dir / "chromium").string();
  // With a session bus, Chromium's default password store waits on a keyring
  // prompt that never comes: the basic store keeps it headless.
  std::string cmd =
      "timeout 120 " + std::string(chromium) +
      " --headless --no-sandbox --disable-gpu --disable-background-networking"
      " --disable-component-update --no-first-run --password-store=basic --user-data-dir=" +
      profile + " --dump-dom " + m_host->base_url() + "/ 2>/dev/null";
  // The dump is taken at the load event, and React may render a moment later on
  // a busy machine: a few tries, the first dump that shows the frame counts.
  std::string dom;
  // Each try is cut off after 120 s, so four can take up to 480 s.
  for (int attempt = 0; attempt < 4 && dom.find("class=\"toolbar\"") == std::string::npos;
       ++attempt) {
    dom.clear();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) dom.append(buf, n);
    // Waits for the browser to exit, so the next try doesn't meet the profile in use. The exit
    // status is ignored: only the dump decides.
    pclose(p);
  }
  EXPECT_NE(dom.find("class=\"toolbar\""), std::string::npos) << dom;
}

}  // namespace
}  // namespace ombr::host
