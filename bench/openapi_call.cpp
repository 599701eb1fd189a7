// One OpenAPI operation call through the tool-call dispatch against a loopback
// service, against the same request made by a bare libcurl program, in the same
// run: 1,000 calls each, fresh connection per call on both sides (as the
// connector makes a client per call). Prints p50 and p90 and the p50 ratio
// ours / libcurl (goal: at most 1.3).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app.h"
#include "engine/dispatch.h"
#include "engine/fixture.h"
#include "openapi/call.h"
#include "openapi/spec.h"
#include "support/loopback_server.h"

using namespace ombr;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 1000;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[size_t(p * double(v.size() - 1))];
}

size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

}  // namespace

int main() {
  test::LoopbackServer service([](const test::ReceivedRequest&) {
    return test::ScriptedReply::json(200, R"({"id":12,"name":"Rex","tags":["a","b"]})");
  });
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
  ExternalTools ext{&connector, nullptr};
  std::vector<RegisteredOpenApiSpec> specs{spec};
  ToolAccess access{{"pets_getpet", ToolSource::openapi(0, 0)}};
  DispatchContext ctx;
  ctx.openapi_specs = &specs;
  ctx.app = &app;
  ctx.external = &ext;
  ctx.access = &access;
  json::Value args = json::parse(R"({"petId":"12","full":"yes"})").value();

  const std::string url = service.base_url() + "/v1/pets/12?full=yes";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto bare_call = [&] {
    CURL* c = curl_easy_init();
    curl_slist* h = nullptr;
    h = curl_slist_append(h, "Authorization: Bearer token-123");
    h = curl_slist_append(h, "User-Agent: Ombrevia/0.1.7");
    h = curl_slist_append(h, "Accept: application/json");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip,deflate,br");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_perform(c);
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
  };
  auto our_call = [&] {
    std::string r = execute_tool_call("pets_getpet", args, ctx);
    if (!r.starts_with("HTTP 200")) std::fprintf(stderr, "unexpected: %s\n", r.c_str());
  };

  // Warm both paths, then interleave so that load changes hit both alike.
  for (int i = 0; i < 50; ++i) bare_call(), our_call();
  std::vector<double> ours, bare;
  for (int i = 0; i < kCalls; ++i) {
    auto t0 = Steady::now();
    our_call();
    auto t1 = Steady::now();
    bare_call();
    auto t2 = Steady::now();
    ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    bare.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  double p50_ours = percentile(ours, 0.5), p50_bare = percentile(bare, 0.5);
  std::printf("operation call via dispatch: p50 %.1f us  p90 %.1f us\n", p50_ours,
              percentile(ours, 0.9));
  std::printf("bare libcurl request:        p50 %.1f us  p90 %.1f us\n", p50_bare,
              percentile(bare, 0.9));
  std::printf("ratio p50 ours / libcurl: %.2f (goal <= 1.3)\n", p50_ours / p50_bare);
  curl_global_cleanup();
  return 0;
}
