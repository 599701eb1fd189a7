// Parsing a ~2 MB OpenAPI document of 2,000 operations into tools, against
// reading the same text with our JSON reader alone. Prints the best of 15 interleaved
// runs of each and the ratio (goal: at most 3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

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

}  // namespace

int main() {
  const std::string doc = make_document();
  size_t ops = 0;
  // Interleaved, best of 15 each, so that a loaded machine hits both alike.
  double parse = 1e100, read = 1e100;
  for (int i = 0; i < 15; ++i) {
    auto t0 = Steady::now();
    ops = parse_openapi_spec("Big API", doc).value().size();
    parse = std::min(parse, elapsed_ms(t0));
    t0 = Steady::now();
    if (!json::parse(doc)) std::puts("not JSON");
    read = std::min(read, elapsed_ms(t0));
  }
  std::printf("document: %.2f MB, %zu operations\n", double(doc.size()) / 1e6, ops);
  std::printf("parse_openapi_spec: %.2f ms\n", parse);
  std::printf("JSON reader alone:  %.2f ms\n", read);
  std::printf("ratio: %.2f (goal <= 3)\n", parse / read);
  return 0;
}
