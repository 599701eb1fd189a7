// Page fetch against a loopback site and a loopback reader service.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/app.h"
#include "support/bombs.h"
#include "support/loopback_server.h"
#include "support/recording_sink.h"
#include "tools/builtin.h"
#include "tools/web_fetch.h"

using namespace ombr;
using namespace ombr::web;
using ombr::test::LoopbackServer;
using ombr::test::ReceivedRequest;
using ombr::test::ScriptedReply;

namespace {

// Takes any JSON value rather than a string, so a test can also pass a url of the wrong type, such
// as the number 3.
json::Value url_arg(json::Value u) {
  json::Object o;
  o.emplace("url", std::move(u));
  return json::Value(std::move(o));
}

// An HTML page whose readable text is exactly `n` bytes.
std::string page_with_text(size_t n) {
  // The title must stay out of the readable text: its seven letters would lift the 199-byte page
  // of the threshold test to 206, past the 200 at which the reader is no longer asked.
  return "<html><head><title>ignored</title></head><body><p>" + std::string(n, 'x') +
         "</p></body></html>";
}

// The site answers "/page" from `site`; "/reader/..." plays the reader service.
class Fetch : public ::testing::Test {
 protected:
  // The handler runs on the server's thread and reaches back into the fixture, so it reads the two
  // replies through their locks. Reader paths are tested first, which means a site handler set by
  // a test never sees a reader request and needs no case for one.
  Fetch()
      : m_server([this](const ReceivedRequest& r) {
          if (r.target.starts_with("/reader/")) return m_reader.get();
          return m_site.get()(r);
        }) {
    // Set in the body because the address is known once the server exists. The trailing slash
    // matters: the page's address is appended to this base as it stands, and the handler matches
    // on "/reader/".
    m_settings.reader = m_server.base_url() + "/reader/";
  }

  std::string page_url(std::string path = "/page") { return m_server.base_url() + path; }
  std::string fetch(std::string path = "/page") {
    return fetch_webpage(url_arg(page_url(path)), m_settings);
  }
  // Filters the server's full record, which keeps growing during a test; a test that fetches more
  // than once compares counts before and after.
  std::vector<ReceivedRequest> reader_requests() {
    std::vector<ReceivedRequest> out;
    for (auto& r : m_server.requests())
      if (r.target.starts_with("/reader/")) out.push_back(r);
    return out;
  }

  // Set by the test's thread, read by the server's: each behind a lock.
  template <class T>
  class Shared {
   public:
    explicit Shared(T v) : m_value(std::move(v)) {}
    // Takes any type the value can be assigned from, so a test can assign a bare lambda to m_site
    // and have it turned into the std::function while the lock is held.
    template <class U>
    Shared& operator=(U&& v) {
      std::lock_guard lock(m_mutex);
      m_value = std::forward<U>(v);
      return *this;
    }
    // Returns a copy, so the server's thread runs a handler after the lock is released. A slow
    // handler then does not block the test's next assignment, and that assignment cannot destroy
    // the callable in use.
    T get() const {
      std::lock_guard lock(m_mutex);
      return m_value;
    }

   private:
    mutable std::mutex m_mutex;
    T m_value;
  };
  // The default page has 300 bytes of text, enough to be answered directly; a test that wants the
  // reader must set a shorter page or a status that leads there.
  Shared<std::function<ScriptedReply(const ReceivedRequest&)>> m_site{[](const ReceivedRequest&) {
    return ScriptedReply::text(200, page_with_text(300), "text/html");
  }};
  // The white space around the text is deliberate: tests expect "reader text", which shows that
  // the reader's answer is trimmed.
  Shared<ScriptedReply> m_reader{ScriptedReply::text(200, "  reader text \n")};
  // Declared after m_site and m_reader, so it is built after them and destroyed before them; its
  // handler uses both.
  LoopbackServer m_server;
  FetchSettings m_settings;
};

TEST_F(Fetch, AddressChecks) {
  // An empty string, a number, a missing key and an argument that is no object all get the same
  // answer.
  for (auto args : {url_arg(""), url_arg(3), json::Value::object(), json::Value("http://x")})
    EXPECT_EQ(fetch_webpage(args, m_settings), "No URL provided");
  for (const char* bad : {"HTTP://example.com", "ftp://example.com", "example.com"})
    EXPECT_EQ(fetch_webpage(url_arg(bad), m_settings),
              std::string("Invalid URL '") + bad + "': must start with http:// or https://");
  std::string answer = fetch_webpage(url_arg("https://"), m_settings);
  EXPECT_TRUE(answer.starts_with("Error fetching 'https://': ")) << answer;
  // The reader lives on this server too, so a count of zero also shows that no refused address was
  // handed to it.
  EXPECT_EQ(m_server.request_count(), 0u);
}

TEST_F(Fetch, ReadableTextThresholdDecidesOnTheReader) {
  m_site = [](const ReceivedRequest&) {
    return ScriptedReply::text(200, page_with_text(200), "text/html");
  };
  // Exactly 200 bytes is still enough; one byte less, below, sends the fetch to the reader.
  EXPECT_EQ(fetch(), std::string(200, 'x'));
  EXPECT_TRUE(reader_requests().empty());

  m_site = [](const ReceivedRequest&) {
    return ScriptedReply::text(200, page_with_text(199), "text/html");
  };
  EXPECT_EQ(fetch("/page?a=1&b=%20"), "reader text");
  auto reqs = reader_requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The page address follows the reader's base unchanged, query string included.
  EXPECT_EQ(reqs[0].target, "/reader/" + page_url("/page?a=1&b=%20"));
  EXPECT_EQ(reqs[0].header("Accept"), "text/plain");
  EXPECT_EQ(reqs[0].header("X-No-Cache"), "true");
  EXPECT_EQ(reqs[0].header("Sec-Fetch-Mode"), "navigate");
}

TEST_F(Fetch, BrowserHeadersOnThePageRequest) {
  fetch();
  // The default page is long enough to be answered directly, so the first request recorded is the
  // one for the page.
  auto req = m_server.requests().at(0);
  EXPECT_EQ(req.header("User-Agent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like "
            "Gecko) Chrome/124.0.0.0 Safari/537.36");
  EXPECT_EQ(
      req.header("Accept"),
      "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8");
  EXPECT_EQ(req.header("Sec-Ch-Ua"),
            R"("Chromium";v="124", "Google Chrome";v="124", "Not-A.Brand";v="99")");
  EXPECT_EQ(req.header("Sec-Ch-Ua-Platform"), R"("macOS")");
  EXPECT_EQ(req.header("Accept-Language"), "en-US,en;q=0.9");
  EXPECT_TRUE(req.header("Referer").starts_with("https://"));
  EXPECT_TRUE(req.header("Accept-Encoding").find("gzip") != std::string::npos);
}

TEST_F(Fetch, StatusRouting) {
  struct Case {
    int status;
    bool reader;
  } cases[] = {{404, false}, {500, false}, {401, true}, {403, true}, {429, true}, {451, true}};
  // 404 and 500 return the page's own text although its 22 bytes are far below the threshold: for
  // these statuses a short text does not lead to the reader. The other four go there whatever the
  // body says.
  for (auto c : cases) {
    m_site = [&](const ReceivedRequest&) {
      return ScriptedReply::text(c.status, "<h1>Error page</h1>\n<p>status text</p>", "text/html");
    };
    // Requests add up over the cases, so each case is judged by the difference.
    size_t before = reader_requests().size();
    std::string answer = fetch();
    EXPECT_EQ(answer, c.reader ? "reader text" : "Error page\nstatus text") << c.status;
    EXPECT_EQ(reader_requests().size() - before, c.reader ? 1u : 0u) << c.status;
  }
}

TEST_F(Fetch, ReaderAnswers) {
  // A 403 sends every case on to the reader, whose reply is then the one thing that varies.
  m_site = [](const ReceivedRequest&) { return ScriptedReply::text(403, "no bots"); };
  const std::string url = page_url();
  struct Case {
    ScriptedReply reply;
    std::string want;
  } cases[] = {
      {ScriptedReply::text(451, "x"),
       "Could not fetch '" + url +
           "': HTTP 451 Unavailable For Legal Reasons. The site may require "
           "authentication or block all automated access."},
      {ScriptedReply::text(599, "x"), "Could not fetch '" + url +
                                          "': HTTP 599 <unknown status code>. The site may require "
                                          "authentication or block all automated access."},
      {ScriptedReply::text(200, " \n\t "), "No readable content found at '" + url + "'"},
      {ScriptedReply::text(200, "<p>markup &amp; all</p>"), "<p>markup &amp; all</p>"},
      {ScriptedReply::text(200, "\n" + std::string(6001, 'r') + "\n"),
       std::string(6000, 'r') + "\n\n[truncated — 6001 chars total]"},
  };
  // The last reply is 6003 bytes with its two newlines, yet the note says 6001: trimming comes
  // before both the count and the cut. The markup case comes back untouched, since the reader's
  // text is not parsed as HTML.
  for (auto& c : cases) {
    m_reader = c.reply;
    EXPECT_EQ(fetch(), c.want);
  }
}

TEST_F(Fetch, RedirectsCookiesCompressionAndCharsets) {
  m_site = [](const ReceivedRequest& r) {
    if (r.target == "/start")
      return ScriptedReply::redirect(302, "/landing").header("Set-Cookie", "session=abc; Path=/");
    if (r.target == "/landing") {
      // A lost cookie shows up as a 403, which would lead to the reader and change the answer from
      // the 250 letters expected below.
      if (r.header("Cookie") != "session=abc") return ScriptedReply::text(403, "no cookie");
      return ScriptedReply::gzip(200, page_with_text(250), "text/html; charset=utf-8");
    }
    // Latin-1 bytes: "café" then enough text to read directly.
    return ScriptedReply::text(200, "<p>caf\xe9 " + std::string(250, 'y') + "</p>",
                               "text/html; charset=ISO-8859-1");
  };
  EXPECT_EQ(fetch("/start"), std::string(250, 'x'));
  EXPECT_TRUE(reader_requests().empty());
  // The single byte E9 must come back as the two-byte UTF-8 form of é, so the charset in the
  // header has to be honoured.
  EXPECT_EQ(fetch("/latin"), "café " + std::string(250, 'y'));
}

TEST_F(Fetch, PageElementQuirks) {
  // Everything from <header> on is lost with the head; what remains is short,
  // so the reader is asked.
  m_site = [](const ReceivedRequest&) {
    return ScriptedReply::text(200,
                               "<html><head></head><body><p>short</p><header>nav</header><main>" +
                                   std::string(400, 'm') + "</main></body></html>",
                               "text/html");
  };
  EXPECT_EQ(fetch(), "reader text");
  m_site = [](const ReceivedRequest&) {
    // The tags mix upper and lower case, and the script holds 300 letters; were it not dropped,
    // they would show in the answer.
    return ScriptedReply::text(200,
                               "<p>" + std::string(250, 'k') + "</p><SCRIPT>var a = '" +
                                   std::string(300, 's') + "';</Script><STYLE>p{}</STYLE>",
                               "text/html");
  };
  EXPECT_EQ(fetch(), std::string(250, 'k'));
  m_site = [](const ReceivedRequest&) {
    // Text without any tag still counts as readable, and the page is cut at 6000 just as the
    // reader's answer is.
    return ScriptedReply::text(200, std::string(6001, 'z'), "text/html");
  };
  EXPECT_EQ(fetch(), std::string(6000, 'z') + "\n\n[truncated — 6001 chars total]");
}

TEST_F(Fetch, TimeLimitCoversTheWholeRequest) {
  // The delays below are ten times this limit, so a slow machine does not blur the outcome.
  m_settings.request_limit = std::chrono::milliseconds(300);
  m_site = [](const ReceivedRequest&) {
    auto r = ScriptedReply::text(200, page_with_text(300), "text/html");
    r.head_delay = std::chrono::milliseconds(3000);
    return r;
  };
  std::string answer = fetch();
  EXPECT_TRUE(answer.starts_with("Error fetching '" + page_url() + "': ")) << answer;

  // Head in time, body stalled past the limit.
  m_site = [](const ReceivedRequest&) {
    auto r = ScriptedReply::text(200, page_with_text(300), "text/html");
    // Splits the body in two: the first ten bytes go out at once and the delay sits on the second
    // piece. The failure then falls in reading the body, which has its own error text.
    r.split_at({10});
    r.body[1].delay_before = std::chrono::milliseconds(3000);
    return r;
  };
  answer = fetch();
  EXPECT_TRUE(answer.starts_with("Error reading response from '" + page_url() + "': ")) << answer;
  // Neither timeout falls back to the reader.
  EXPECT_TRUE(reader_requests().empty());
}

TEST_F(Fetch, BodiesAreReadOnlyUpToTheCap) {
  // A megabyte or two of gzip that inflates to a gigabyte, and a plain body
  // past the cap: only the first 8 MiB are read (and inflated), and they count
  // as the page, so the usual texts come back. The child may grow by 256 MiB,
  // far less than any of these bodies.
  const size_t cap = FetchSettings::k_max_body_default;
  auto bomb = [](int status, char fill) {
    // 65536 bytes repeated 16384 times make 1 GiB once inflated.
    auto z = ombr::test::deflate_repeated(std::string(1 << 16, fill), 1 << 14, true);
    return ScriptedReply::text(status, std::move(z.bytes), "text/html")
        .header("Content-Encoding", "gzip");
  };
  // The total in the note is the cap, not the body's real size, because nothing past the cap is
  // counted.
  const std::string note = "\n\n[truncated — " + std::to_string(cap) + " chars total]";
  struct Case {
    ScriptedReply site, reader;
    std::string want;
  } cases[] = {
      {bomb(200, 'a'), ScriptedReply::text(200, "unused"), std::string(6000, 'a') + note},
      {bomb(404, 'e'), ScriptedReply::text(200, "unused"), std::string(6000, 'e') + note},
      {ScriptedReply::text(200, std::string(cap + 4096, 'p'), "text/html"),
       ScriptedReply::text(200, "unused"), std::string(6000, 'p') + note},
      {ScriptedReply::text(403, "no bots"), bomb(200, 'r'), std::string(6000, 'r') + note},
  };
  for (auto& c : cases) {
    // The reply by value: the server's thread may still read it when this
    // case is gone (the fetch runs in a child, which the thread cannot know).
    m_site = [site = c.site](const ReceivedRequest&) { return site; };
    m_reader = c.reader;
    // The fetch runs in a child under the memory cap, so inflating a whole body there would end in
    // a failure reported through got.how.
    auto got = ombr::test::run_with_memory_cap(256u << 20, [&] { return fetch(); });
    ASSERT_TRUE(got.text) << got.how;
    EXPECT_EQ(*got.text, c.want);
  }
}

TEST_F(Fetch, ReaderUnreachable) {
  m_site = [](const ReceivedRequest&) { return ScriptedReply::text(403, "x"); };
  // Nothing is expected to listen on this port, so the reader request fails to connect. The test
  // compares the text up to the reason, which depends on the system.
  m_settings.reader = "http://127.0.0.1:" + std::to_string(ombr::test::unused_port()) + "/";
  std::string answer = fetch();
  EXPECT_TRUE(
      answer.starts_with("Could not fetch '" + page_url() + "' (Jina fallback also failed: "))
      << answer;
}

struct FixedClock : Clock {
  Instant now_utc() override { return {}; }
  std::chrono::steady_clock::time_point monotonic() override { return {}; }
  LocalTime to_local(Instant) override { return {}; }
};
// Runs posted work at once on the calling thread, so the test needs no loop to pump.
struct NoLoop : MainLoop {
  void post(std::function<void()> work) override { work(); }
};

TEST_F(Fetch, BuiltinTableTakesEndpointsAndLimitsFromTheApp) {
  AppState state;
  ombr::test::RecordingSink sink;
  FixedClock clock;
  NoLoop loop;
  App app{state, sink, clock, loop};
  app.limits.endpoints["reader"] = m_settings.reader;
  // Points the instant-answer service at the reader's path, so the handler answers it from
  // m_reader and leaves m_site to the results page.
  app.limits.endpoints["search_api"] = m_server.base_url() + "/reader";
  app.limits.endpoints["search_html"] = m_server.base_url();
  // Short enough that the 3000 ms reply below must time out, which shows that the tool takes its
  // limit from the app.
  app.limits.fetch_request = std::chrono::milliseconds(300);
  ToolContext ctx;
  ctx.app = &app;
  ctx.web_search_results = 0;

  const BuiltinTool* fetch_tool = find_builtin_tool("fetch_webpage");
  ASSERT_NE(fetch_tool, nullptr);
  m_site = [](const ReceivedRequest&) { return ScriptedReply::text(403, "x"); };
  // The page refuses with 403, so this answer can come solely from the reader endpoint set above.
  EXPECT_EQ(fetch_tool->run(url_arg(page_url()), ctx), "reader text");
  m_site = [](const ReceivedRequest&) {
    auto r = ScriptedReply::text(200, "late");
    r.head_delay = std::chrono::milliseconds(3000);
    return r;
  };
  EXPECT_TRUE(fetch_tool->run(url_arg(page_url()), ctx).starts_with("Error fetching"));

  // The instant answer comes from the stand-in ("reader text" is no JSON), then
  // the results page with a result count of 0.
  m_site = [](const ReceivedRequest&) { return ScriptedReply::text(200, "<p>no markup</p>"); };
  const BuiltinTool* search_tool = find_builtin_tool("web_search");
  ASSERT_NE(search_tool, nullptr);
  json::Object q;
  q.emplace("query", "x");
  EXPECT_EQ(search_tool->run(json::Value(std::move(q)), ctx), "No results found for: x");
  // The results page must be the last request made, after the instant answer proved unusable.
  EXPECT_TRUE(m_server.requests().back().target.starts_with("/html/?q=x"));
}

}  // namespace
