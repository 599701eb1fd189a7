// Streamed chat handling against raw reading of the same stream, in one run.
// The scripted model server sends an answer of 100,000 tokens (NDJSON lines in
// 16 KiB chunks); "raw" reads the reply with the same HTTP client and only
// counts line breaks; "engine" is stream_chat with its events built and
// emitted. Goal: the engine adds less than 2x and under 10 us per token.
//
//   cmake -DOMBR_BUILD_BENCH=ON ... && ./build/bench/bench_engine_stream [tokens]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/client.h"
#include "core/app.h"
#include "engine/chat_stream.h"
#include "support/model_server.h"

namespace {

using namespace ombr;
using Steady = std::chrono::steady_clock;

class CountingSink : public EventSink {
 public:
  void emit(std::string_view, std::string payload) override {
    ++count;
    bytes += payload.size();
  }
  size_t count = 0;
  size_t bytes = 0;
};

class BenchClock : public ombr::Clock {
 public:
  Instant now_utc() override { return {}; }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::now();
  }
  LocalTime to_local(Instant) override { return {}; }
};

class NoLoop : public MainLoop {
 public:
  void post(std::function<void()> work) override { work(); }
};

test::ScriptedReply answer(size_t tokens) {
  std::vector<std::string> lines;
  lines.reserve(tokens + 1);
  for (size_t i = 0; i < tokens; ++i)
    lines.push_back(test::content_line(" tok" + std::to_string(i % 1000)));
  lines.push_back(test::done_line());
  return test::ndjson_reply(lines).split_every(16384);
}

double seconds_since(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t tokens = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
  const int rounds = 9;
  test::ScriptedModelServer server;
  const test::ScriptedReply reply = answer(tokens);
  const size_t body_bytes = reply.whole_body().size();

  AppState state;
  CountingSink sink;
  BenchClock clock;
  NoLoop loop;
  App app{state, sink, clock, loop};

  double best_raw = 1e9, best_engine = 1e9, best_lines = 1e9;
  for (int r = 0; r < rounds; ++r) {
    // Raw: the same request and stream, bytes only.
    server.push_chat_reply(reply);
    auto client = http::Client::create().value();
    size_t newlines = 0;
    auto t0 = Steady::now();
    auto head = client.stream(
        http::Request::post_json(server.host() + "/api/chat", R"({"model":"m","stream":true})"),
        nullptr, [&](std::string_view piece) {
          newlines += size_t(std::count(piece.begin(), piece.end(), '\n'));
          return true;
        });
    best_raw = std::min(best_raw, seconds_since(t0));
    if (!head || newlines != tokens + 1) {
      std::fprintf(stderr, "raw read failed\n");
      return 1;
    }

    // Engine: stream_chat with events.
    server.push_chat_reply(reply);
    sink.count = 0;
    auto t1 = Steady::now();
    auto got = stream_chat(server.host(), "m", {ChatMessage{.role = "user", .content = "go"}}, {},
                           std::nullopt, std::nullopt, app, false);
    best_engine = std::min(best_engine, seconds_since(t1));
    if (!got || sink.count != tokens) {
      std::fprintf(stderr, "engine read failed: %s\n", got ? "event count" : got.error().c_str());
      return 1;
    }

    // Line handling alone, from memory (no network).
    std::string body = reply.whole_body();
    CountingSink quiet;
    auto t2 = Steady::now();
    ChatLineReader reader(&quiet);
    for (size_t i = 0; i < body.size(); i += 16384)
      reader.feed(std::string_view(body).substr(i, 16384));
    reader.finish();
    best_lines = std::min(best_lines, seconds_since(t2));
  }

  double added_us = (best_engine - best_raw) / double(tokens) * 1e6;
  std::printf("tokens %zu, body %.1f MiB, best of %d rounds\n", tokens,
              double(body_bytes) / (1 << 20), rounds);
  std::printf("raw reading      %8.1f ms\n", best_raw * 1e3);
  std::printf("engine (events)  %8.1f ms\n", best_engine * 1e3);
  std::printf("ratio engine/raw %8.2fx   (goal < 2x)\n", best_engine / best_raw);
  std::printf("added per token  %8.2f us  (goal < 10 us)\n", added_us);
  std::printf("line handling alone, from memory: %.1f ms, %.2f us per token\n", best_lines * 1e3,
              best_lines / double(tokens) * 1e6);
  return 0;
}
