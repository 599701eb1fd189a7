// One OpenAPI operation call through the tool-call dispatch against a loopback
// service that keeps its connections open, against the same request made by a
// bare libcurl program in the same run: with one handle reused for every call
// (its connection kept; the goal's reference), and the same request through
// the project's HTTP client alone (what the connector adds around it shows as
// the difference). The three alternate, call by call and each going first in
// turn, so that load changes hit them alike; then, apart, a quarter as many
// calls with a new libcurl handle each (a new connection each time, as the
// connector made before it kept its connections). Prints p50 and p90 of each
// over ROUNDS rounds of CALLS calls, the p50 ratios per round and their median,
// and the median of the ratios of neighbouring calls, which a busy machine
// sways less (goal: ours / reused handle at most 1.3).
//
//   bench_openapi_call [CALLS] [ROUNDS]   defaults 1000 and 5
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/app.h"
#include "engine/dispatch.h"
#include "engine/fixture.h"
#include "http/client.h"
#include "openapi/call.h"
#include "openapi/spec.h"
#include "support/loopback_server.h"

using namespace ombr;
using Steady = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[size_t(p * double(v.size() - 1))];
}

size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

// The request as the connector makes it, on a given handle.
void set_up(CURL* c, const std::string& url, curl_slist* headers) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip,deflate,br");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
}

double micros(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  test::LoopbackServer service([](const test::ReceivedRequest&) {
    return test::ScriptedReply::json(200, R"({"id":12,"name":"Rex","tags":["a","b"]})");
  });
  service.set_keep_alive(true);
  const std::string doc = R"({"paths":{"/pets/{petId}":{"get":{"operationId":"getPet",
    "parameters":[{"name":"petId","in":"path"},{"name":"full","in":"query"}]}}}})";
  auto spec =
      build_registered_spec("s", "Pets", service.base_url() + "/v1", doc, AuthBearer{"token-123"})
          .value();

  AppState state;
  test::RecordingSink sink;
  test::SteppingClock clock;
  test::NoLoop loop;
  App app{state, sink, clock, loop};
  OpenApiConnector connector;
  app.external = {&connector, nullptr};
  std::vector<RegisteredOpenApiSpec> specs{spec};
  ToolAccess access{{"pets_getpet", ToolSource::openapi(0, 0)}};
  DispatchContext ctx;
  ctx.openapi_specs = &specs;
  ctx.app = &app;
  ctx.access = &access;
  json::Value args = json::parse(R"({"petId":"12","full":"yes"})").value();

  const std::string url = service.base_url() + "/v1/pets/12?full=yes";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Authorization: Bearer token-123");
  headers = curl_slist_append(headers, "User-Agent: Ombrevia/0.1.7");
  headers = curl_slist_append(headers, "Accept: application/json");
  CURL* kept = curl_easy_init();
  set_up(kept, url, headers);
  std::function<void()> reused_call = [&] { curl_easy_perform(kept); };
  std::function<void()> fresh_call = [&] {
    CURL* c = curl_easy_init();
    set_up(c, url, headers);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
  };
  http::Client client = http::Client::create({.connect_timeout = std::chrono::milliseconds(30000),
                                              .total_timeout = std::chrono::milliseconds(60000),
                                              .keep_connections = true})
                            .value();
  http::Request request = http::Request::get(url)
                              .header("Authorization", "Bearer token-123")
                              .header("User-Agent", "Ombrevia/0.1.7")
                              .header("Accept", "application/json");
  std::function<void()> client_call = [&] {
    auto r = client.send(request);
    if (!r || r->status != 200) std::fprintf(stderr, "unexpected reply\n");
  };
  std::function<void()> our_call = [&] {
    std::string r = execute_tool_call("pets_getpet", args, ctx);
    if (!r.starts_with("HTTP 200")) std::fprintf(stderr, "unexpected: %s\n", r.c_str());
  };

  std::printf("%d calls per round, %d rounds (p50 / p90 in us)\n", calls, rounds);
  std::vector<double> ratios_reused, ratios_fresh, ratios_client;
  std::vector<double> paired;  // each call of ours against the reused-handle call beside it
  for (int round = 0; round < rounds; ++round) {
    // Warm all four.
    for (int i = 0; i < 50; ++i) reused_call(), our_call(), fresh_call(), client_call();
    std::vector<double> ours, reused, fresh, bare_client;
    // The three on kept connections take turns at going first.
    struct Contender {
      const std::function<void()>* call;
      std::vector<double>* times;
    } contenders[] = {{&our_call, &ours}, {&reused_call, &reused}, {&client_call, &bare_client}};
    for (int i = 0; i < calls; ++i) {
      for (int k = 0; k < 3; ++k) {
        const Contender& c = contenders[(i + k) % 3];
        auto t0 = Steady::now();
        (*c.call)();
        c.times->push_back(micros(t0, Steady::now()));
      }
    }
    // Calls on new connections apart: their ending (the connection closed, the
    // server's thread gone, its stack unmapped) slows whatever runs beside it.
    for (int i = 0; i < calls / 4; ++i) {
      auto t0 = Steady::now();
      fresh_call();
      fresh.push_back(micros(t0, Steady::now()));
    }
    for (size_t i = 0; i < ours.size(); ++i) paired.push_back(ours[i] / reused[i]);
    double p_ours = percentile(ours, 0.5), p_reused = percentile(reused, 0.5),
           p_fresh = percentile(fresh, 0.5), p_client = percentile(bare_client, 0.5);
    ratios_reused.push_back(p_ours / p_reused);
    ratios_fresh.push_back(p_ours / p_fresh);
    ratios_client.push_back(p_client / p_reused);
    std::printf(
        "round %d: ours %.1f / %.1f   libcurl reused handle %.1f / %.1f   libcurl new handle "
        "%.1f / %.1f   HTTP client alone %.1f / %.1f   ratio ours/reused %.2f  ours/new %.2f  "
        "client/reused %.2f\n",
        round + 1, p_ours, percentile(ours, 0.9), p_reused, percentile(reused, 0.9), p_fresh,
        percentile(fresh, 0.9), p_client, percentile(bare_client, 0.9), p_ours / p_reused,
        p_ours / p_fresh, p_client / p_reused);
  }
  std::printf("median ratio p50 ours / libcurl reused handle: %.2f (goal <= 1.3)\n",
              percentile(ratios_reused, 0.5));
  std::printf("median of the call-by-call ratios ours / libcurl reused handle: %.2f\n",
              percentile(paired, 0.5));
  std::printf("median ratio p50 ours / libcurl new handle:    %.2f\n",
              percentile(ratios_fresh, 0.5));
  std::printf("median ratio p50 HTTP client alone / libcurl reused handle: %.2f\n",
              percentile(ratios_client, 0.5));
  std::printf("connections the service saw: %zu\n", [&] {
    size_t most = 0;
    for (const auto& r : service.requests()) most = std::max(most, r.connection);
    return most;
  }());
  curl_easy_cleanup(kept);
  curl_slist_free_all(headers);
  curl_global_cleanup();
  return 0;
}
