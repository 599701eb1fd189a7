// Time from the page's start to its first push to the core (set_mcp_servers)
// in the real WebKitGTK window, through the shell's own bridge, for a stored
// record with 50 profiles, 50 OpenAPI services and 50 MCP servers: the older
// shape (migrated on load, secrets in the clear as an old store held them) and
// the current shape with sealed secrets (the page's own save of the first).
// The Chromium figure of the same is ui/browser/measure-first-push.ts.
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_shell_first_push [runs]
//
// The clock starts when the page is told to reload and stops when the core's
// dispatcher receives set_mcp_servers (answered here without starting the 50
// servers); each run waits for the previous run's other pushes to settle.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "json/value.h"
#include "shell/harness.h"

using namespace ombr;
using namespace ombr::shell::test;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kCount = 50;

// An OpenAPI document of about the size of the built-in one.
std::string document(int i) {
  json::Value paths = json::Value::object();
  for (int p = 0; p < 20; ++p) {
    json::Value op = json::Value::object();
    op["operationId"] = json::Value("op" + std::to_string(p));
    op["summary"] = json::Value("Operation " + std::to_string(p) + " of service " +
                                std::to_string(i) + ", described at some length.");
    json::Value item = json::Value::object();
    item["get"] = op;
    paths["/items/" + std::to_string(p)] = item;
  }
  json::Value doc = json::Value::object();
  doc["openapi"] = json::Value("3.0.0");
  json::Value info = json::Value::object();
  info["title"] = json::Value("Service " + std::to_string(i));
  info["version"] = json::Value("1");
  doc["info"] = info;
  doc["paths"] = paths;
  return json::write_compact(doc);
}

std::string older_record() {
  json::Value servers = json::Value::array(), specs = json::Value::array();
  for (int i = 0; i < kCount; ++i) {
    std::string n = std::to_string(i);
    json::Value s = json::Value::object();
    s["id"] = json::Value("srv-" + n);
    s["name"] = json::Value("Server " + n);
    s["command"] = json::Value("/bin/true");
    s["args"] = json::Value::array();
    s["args"].push_back(json::Value("--flag"));
    s["env"] = json::Value::object();
    json::Value auth = json::Value::object();
    auth["type"] = json::Value("bearer");
    auth["bearer_token"] = json::Value("token-" + n + "-0123456789abcdef");
    s["auth"] = auth;
    servers.push_back(s);
    json::Value o = json::Value::object();
    o["id"] = json::Value("spec-" + n);
    o["title"] = json::Value("Service " + n);
    o["base_url"] = json::Value("http://127.0.0.1:9");
    o["spec_json"] = json::Value(document(i));
    json::Value key = json::Value::object();
    key["type"] = json::Value("apikey");
    key["api_key_header"] = json::Value("X-Key");
    key["api_key_value"] = json::Value("key-" + n + "-0123456789abcdef");
    o["auth"] = key;
    specs.push_back(o);
  }
  json::Value profiles = json::Value::array();
  for (int i = 0; i < kCount; ++i) {
    json::Value p = json::Value::object();
    p["id"] = json::Value("p" + std::to_string(i));
    p["name"] = json::Value("Profile " + std::to_string(i));
    p["systemPrompt"] = json::Value("You are a test.");
    p["model"] = json::Value("");
    p["enabledTools"] = json::Value::object();
    p["maxTools"] = json::Value(uint64_t(30));
    json::Value own_servers = json::Value::array(), own_specs = json::Value::array();
    for (int k = 0; k <= i % 10; ++k) {
      own_servers.push_back(servers.as_array()[size_t(k)]);
      own_specs.push_back(specs.as_array()[size_t(k)]);
    }
    p["mcpServers"] = own_servers;
    p["openapiSpecs"] = own_specs;
    profiles.push_back(p);
  }
  json::Value r = json::Value::object();
  r["host"] = json::Value("http://127.0.0.1:9");
  r["mcpServers"] = servers;
  r["openapiSpecs"] = specs;
  r["profiles"] = profiles;
  r["activeProfileId"] = json::Value("p7");
  return json::write_compact(r);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  if (!have_display()) {
    std::puts("needs a display and a session bus (xvfb-run -a dbus-run-session)");
    return 1;
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  Harness h;
  if (!h.wait_for_page()) {
    std::puts("the page did not load");
    return 1;
  }
  WebKitWebView* v = h.shell->web_view();
  std::vector<SteadyClock::time_point> pushes;
  h.core->dispatcher().add("set_mcp_servers", CommandKind::Sync,
                           [&](const json::Value&, App&) -> Result<std::string> {
                             pushes.push_back(SteadyClock::now());
                             return std::string("null");
                           });
  auto store = [&](const std::string& record) {
    js(v,
       "localStorage.setItem('ombr_settings', " + json::write_compact(json::Value(record)) + ");");
  };
  // Reloads the page and waits for its first push; milliseconds, or -1.
  auto once = [&](const std::string& record) {
    store(record);
    pushes.clear();
    auto start = SteadyClock::now();
    js(v, "setTimeout(() => location.reload(), 0);");
    if (!pump_until([&] { return !pushes.empty(); }, std::chrono::seconds(20))) return -1.0;
    double ms = std::chrono::duration<double, std::milli>(pushes.front() - start).count();
    pump_for(std::chrono::milliseconds(1500));  // the other pushes settle
    return ms;
  };

  std::string older = older_record();
  pump_for(std::chrono::milliseconds(1500));  // the start's own save is written
  once(older);
  std::string sealed = js(v, "return localStorage.getItem('ombr_settings')");
  auto text = json::parse(sealed);
  if (!text || !text->is_string() || text->as_string().find("ombr-sealed:") == std::string::npos) {
    std::printf("the page saved no sealed record: %.300s\n", sealed.c_str());
    return 1;
  }
  std::printf("load average %.2f; first push after the reload, median of %d runs:\n", load[0],
              runs);
  for (const auto& [label, record] :
       {std::pair<const char*, std::string>{"older shape, migrated", older},
        {"current shape, sealed", text->as_string()}}) {
    std::vector<double> got;
    for (int i = 0; i < runs; ++i) got.push_back(once(record));
    std::printf("  %-22s (%4zu KiB stored): %6.1f ms (min %.1f, max %.1f)\n", label,
                record.size() / 1024, median(got), *std::min_element(got.begin(), got.end()),
                *std::max_element(got.begin(), got.end()));
  }
  return 0;
}
