// Parsing a ~2 MB OpenAPI document of 2,000 operations into tools, against
// RapidJSON reading the same text into its DOM and walking every value, and
// against our JSON reader alone. Runs are interleaved; prints the median and
// the spread of each and the ratios (goal: at most 2x RapidJSON).
// Usage: bench_openapi_parse [runs=31] [ours]   ("ours": only parse_openapi_spec, for a profile)
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "json/value.h"
#include "openapi/spec.h"

using namespace ombr;
using Steady = std::chrono::steady_clock;

namespace {

// 1,000 paths with a GET and a POST each: path, query and header parameters,
// a JSON body with properties, summaries and descriptions.
std::string make_document() {
  std::string d = R"({"openapi":"3.0.3","info":{"title":"Big","version":"1"},"paths":{)";
  for (int i = 0; i < 1000; ++i) {
    std::string n = std::to_string(i);
    if (i) d += ',';
    d += R"("/resources)" + n + R"(/{id}/items":{)";
    d += R"("get":{"operationId":"listItems)" + n + R"(","summary":"List the items of resource )" +
         n + R"(","description":")" + std::string(520, 'd') + R"(","parameters":[)";
    d +=
        R"({"name":"id","in":"path","required":true,"description":"The resource id","schema":{"type":"string"}},)";
    d +=
        R"({"name":"limit","in":"query","description":"At most this many","schema":{"type":"integer","minimum":1}},)";
    d +=
        R"({"name":"cursor","in":"query","description":"Where to go on","schema":{"type":"string"}},)";
    d +=
        R"({"name":"X-Trace","in":"header","schema":{"type":"string"}},{"$ref":"#/components/parameters/p"}],)";
    d +=
        R"("responses":{"200":{"description":"OK","content":{"application/json":{"schema":{"type":"array","items":{"$ref":"#/components/schemas/Item"}}}}}}},)";
    d += R"("post":{"operationId":"createItem)" + n +
         R"(","summary":"Create an item","parameters":[)";
    d += R"({"name":"id","in":"path","required":true,"schema":{"type":"string"}}],)";
    d +=
        R"("requestBody":{"required":true,"content":{"application/json":{"schema":{"type":"object","required":["name","kind"],"properties":{)";
    d +=
        R"("name":{"type":"string","description":"Its name"},"kind":{"type":"string","description":"Its kind","enum":["a","b","c"]},)";
    d +=
        R"("size":{"type":"integer","description":"Its size"},"tags":{"type":"array","items":{"type":"string"}},)";
    d += R"("note":{"type":"string","description":")" + std::string(120, 'n') + R"("}}}}}},)";
    d += R"("responses":{"201":{"description":"Created"}}}})";
  }
  d +=
      R"(},"components":{"parameters":{"p":{"name":"p","in":"query"}},"schemas":{"Item":{"type":"object"}}}})";
  return d;
}

double elapsed_ms(Steady::time_point since) {
  return std::chrono::duration<double, std::milli>(Steady::now() - since).count();
}

// Visits every value as a reader of the document would: each key and string
// looked at, each number read.
size_t walk(const rapidjson::Value& v) {
  switch (v.GetType()) {
    case rapidjson::kObjectType: {
      size_t n = 1;
      for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it)
        n += it->name.GetStringLength() + walk(it->value);
      return n;
    }
    case rapidjson::kArrayType: {
      size_t n = 1;
      for (const auto& e : v.GetArray()) n += walk(e);
      return n;
    }
    case rapidjson::kStringType:
      return 1 + v.GetStringLength();
    case rapidjson::kNumberType:
      return 1 + static_cast<size_t>(v.GetDouble() != 0);
    default:
      return 1;
  }
}

struct Series {
  std::vector<double> ms;
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
  double low() { return *std::min_element(ms.begin(), ms.end()); }
  double high() { return *std::max_element(ms.begin(), ms.end()); }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 31;
  const std::string doc = make_document();
  if (argc > 2 && std::string(argv[2]) == "ours") {
    size_t n = 0;
    for (int i = 0; i < runs; ++i) n += parse_openapi_spec("Big API", doc).value().size();
    std::printf("%zu operations\n", n);
    return 0;
  }
  size_t ops = 0, walked = 0;
  Series ours, rapid, reader;
  // Interleaved, after one warm-up run each, so that a loaded machine hits all alike.
  for (int i = 0; i <= runs; ++i) {
    auto t0 = Steady::now();
    ops = parse_openapi_spec("Big API", doc).value().size();
    double a = elapsed_ms(t0);
    t0 = Steady::now();
    {
      rapidjson::Document d;
      d.Parse(doc.data(), doc.size());
      walked = walk(d);
    }
    double b = elapsed_ms(t0);
    t0 = Steady::now();
    if (!json::parse(doc)) std::puts("not JSON");
    double c = elapsed_ms(t0);
    if (i == 0) continue;
    ours.ms.push_back(a);
    rapid.ms.push_back(b);
    reader.ms.push_back(c);
  }
  std::printf("document: %.2f MB, %zu operations (walk %zu), %d runs\n", double(doc.size()) / 1e6,
              ops, walked, runs);
  std::printf("  parse_openapi_spec     median %7.2f ms  spread %7.2f .. %7.2f\n", ours.median(),
              ours.low(), ours.high());
  std::printf("  RapidJSON parse + walk median %7.2f ms  spread %7.2f .. %7.2f\n",
              rapid.median(), rapid.low(), rapid.high());
  std::printf("  our JSON reader alone  median %7.2f ms  spread %7.2f .. %7.2f\n",
              reader.median(), reader.low(), reader.high());
  std::printf("  ratio to RapidJSON %.2fx (goal <= 2x), to our reader %.2fx\n",
              ours.median() / rapid.median(), ours.median() / reader.median());
  return 0;
}
