// OpenAPI documents as tools: order, names, inputs, tool definitions, errors.
#include "openapi/spec.h"

#include <gtest/gtest.h>

#include "json/value.h"
#include "records/forms.h"

namespace ombr {
namespace {

// A failed parse is reported as a test failure and gives back an empty list, so a test that goes
// on to index the result has to assert its size first. The default title matters: the names
// expected below begin with "pet_store_", which is this title in lower case without its last word.
std::vector<OpenApiOperation> parse(std::string_view doc,
                                    std::string_view title = "Pet Store API") {
  auto r = parse_openapi_spec(title, doc);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::vector<OpenApiOperation>{};
}

// Flattens the list into one string, so a single comparison covers order, methods, paths and the
// number of operations.
std::string methods_and_paths(const std::vector<OpenApiOperation>& ops) {
  std::string out;
  for (const auto& op : ops) out += op.method + " " + op.path + ";";
  return out;
}

TEST(OpenApiSpec, OperationOrderAndMethods) {
  // Document order does not matter; paths, then methods, by byte order.
  auto ops = parse(R"({"paths":{
    "/b":{"get":{}},
    "/a/{x}":{"put":{},"post":{},"patch":{},"get":{},"delete":{}},
    "/a":{"GET":{},"get":{},"Get":{},"head":{},"options":{},"trace":{},"parameters":[],"summary":"s"},
    "/c":"not an object",
    "/d":{"poſt":{}}}})");
  // "GET", "Get" and "get" are three different keys, so "/a" yields three operations, all written
  // GET. The keys head, options, trace, parameters and summary add none, and "/c" is skipped
  // because its value is a string. The long s in "poſt" becomes S when upper-cased, which is why
  // "/d" counts as a POST.
  EXPECT_EQ(methods_and_paths(ops),
            "GET /a;GET /a;GET /a;DELETE /a/{x};GET /a/{x};PATCH /a/{x};POST /a/{x};PUT /a/{x};"
            "GET /b;POST /d;");
  EXPECT_TRUE(parse(R"({"paths":{}})").empty());
  EXPECT_TRUE(parse(R"({"paths":{"/x":{"get":5}}})").size() == 1);  // any value counts
}

// A key given twice keeps its last value, at every level; keys compare as
// their decoded text.
TEST(OpenApiSpec, RepeatedKeysKeepTheLastValue) {
  // The second "paths" replaces the first as a whole, so "/x" is gone. In the same way the later
  // "/b" drops the earlier get instead of merging with it. The escaped keys decode to "/a/c" and
  // "get" before they are compared or sorted.
  auto ops = parse(R"({"paths":{"/x":{"get":{}}},"paths":{
    "/b":{"get":{"summary":"gone"}},
    "/a":{"get":{"summary":"old"},"get":{"summary":"new","operationId":"one","operationId":"two",
      "parameters":[{"name":"q","name":"r","required":false,"required":true}]}},
    "/b":{"post":{}},
    "/\u0061\/c":{"g\u0065t":{}}}})");
  EXPECT_EQ(methods_and_paths(ops), "GET /a;GET /a/c;POST /b;");
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].description, "new");
  EXPECT_EQ(ops[0].name, "pet_store_two");
  EXPECT_EQ(json::write_compact(ops[0].parameters),
            R"([{"description":"","in":"query","name":"r","required":true}])");
}

TEST(OpenApiSpec, ToolNamesAndDescriptions) {
  // The name comes from operationId when that is a text, otherwise from method and path: get on
  // "/pets/{petId}" gives "get_pets_petid". Letters become lower case and other characters turn
  // into underscores. With neither a summary nor a description, the tool name serves as the
  // description.
  struct Case {
    const char* op;  // the operation object
    const char* path;
    const char* name;
    const char* description;
  } cases[] = {
      {R"({"operationId":"getPetById","summary":"Find pet"})", "/pets/{petId}",
       "pet_store_getpetbyid", "Find pet"},
      {R"({"description":"Long text"})", "/pets/{petId}", "pet_store_get_pets_petid", "Long text"},
      {R"({"summary":"","description":"ignored"})", "/pets", "pet_store_get_pets", ""},
      {R"({"operationId":5})", "/", "pet_store_get", "pet_store_get"},
      {R"({"operationId":"?!?"})", "/x", "pet_store_", "pet_store_"},
      {R"({"operationId":"get-pet"})", "/x", "pet_store_get_pet", "pet_store_get_pet"},
      {R"({"operationId":"aVeryLongOperationIdentifierThatGoesOnAndOn_AndOnUntilItIsCutShort"})",
       "/x", "pet_store_averylongoperationidentifierthatgoesonandon_andonuntil",
       "pet_store_averylongoperationidentifierthatgoesonandon_andonuntil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // Each operation sits under "get", which is where the "get" in the fallback names comes from.
    auto ops = parse(std::string(R"({"paths":{")") + c.path + R"(":{"get":)" + c.op + "}}}");
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].name, c.name);
    // The limit of 64 includes the title prefix: ten characters of "pet_store_" leave 54 for the
    // operation, so the long identifier ends at "until".
    EXPECT_LE(ops[0].name.size(), 64u);
    EXPECT_EQ(ops[0].description, c.description);
    // The tool definition carries the full title in brackets, while the operation's own
    // description stays without it.
    EXPECT_EQ(ops[0].tool.function.description,
              std::string("[Pet Store API] ") + c.description);
  }
}

TEST(OpenApiSpec, InputsAndRequiredRules) {
  // A path parameter is required unless it says otherwise: "petId" is, "opt" is not. The match on
  // "path" is case-sensitive, so "odd" with "Path" stays optional. The $ref entry has no name and
  // is dropped. In the body's required list, 5 is not a text and "zz" is not a property, so
  // neither has an effect.
  auto ops = parse(R"({"paths":{"/pets/{petId}":{"post":{
    "parameters":[
      {"name":"q"},
      {"name":"petId","in":"path","schema":{"type":"integer"},"description":"The id"},
      {"name":"opt","in":"path","required":false},
      {"name":"flag","in":"query","required":true,"schema":{"type":""}},
      {"name":"X-Trace","in":"header"},
      {"$ref":"#/components/parameters/limit"},
      {"name":"","in":"query","required":true},
      {"name":"odd","in":"Path"}
    ],
    "requestBody":{"content":{"application/json":{"schema":{
      "required":["b",5,"zz"],
      "properties":{"b":{"type":"string","description":"Bee"},"a":{"type":"integer"},
                    "q":{"type":"boolean"},"r":{"$ref":"#/x"}}}}}}}}}})");
  ASSERT_EQ(ops.size(), 1u);
  // Parameters keep their document order; body properties follow in byte order, so "a" comes
  // before "b". The required list of the tool follows this same order, and a property without a
  // type is given "string".
  EXPECT_EQ(json::write_compact(ops[0].parameters),
            R"([{"description":"","in":"query","name":"q","required":false},)"
            R"({"description":"The id","in":"path","name":"petId","required":true},)"
            R"({"description":"","in":"path","name":"opt","required":false},)"
            R"({"description":"","in":"query","name":"flag","required":true},)"
            R"({"description":"","in":"header","name":"X-Trace","required":false},)"
            R"({"description":"","in":"Path","name":"odd","required":false},)"
            R"({"description":"","in":"body","name":"a","required":false},)"
            R"({"description":"Bee","in":"body","name":"b","required":true},)"
            R"({"description":"","in":"body","name":"q","required":false},)"
            R"({"description":"","in":"body","name":"r","required":false}])");
  // The body's "q" replaces the query "q" in the properties; both stay listed.
  EXPECT_EQ(
      json::write_compact(rec::to_value(ops[0].tool)),
      R"({"function":{"description":"[Pet Store API] pet_store_post_pets_petid","name":"pet_store_post_pets_petid",)"
      R"("parameters":{"properties":{"X-Trace":{"description":"","type":"string"},)"
      R"("a":{"description":"","type":"integer"},"b":{"description":"Bee","type":"string"},)"
      R"("flag":{"description":"","type":""},"odd":{"description":"","type":"string"},)"
      R"("opt":{"description":"","type":"string"},"petId":{"description":"The id","type":"integer"},)"
      R"("q":{"description":"","type":"boolean"},"r":{"description":"","type":"string"}},)"
      R"("required":["petId","flag","b"],"type":"object"}},"type":"function"})");
}

TEST(OpenApiSpec, OlderStyleBodyParameterAndOtherMediaTypes) {
  // A parameter with "in":"body" is listed under its own name with its schema's type, without
  // being expanded into properties. A request body offered only as application/xml adds no inputs.
  auto ops = parse(R"({"paths":{"/p":{
    "post":{"parameters":[{"name":"pet","in":"body","schema":{"type":"object"}}]},
    "put":{"requestBody":{"content":{"application/xml":{"schema":{"properties":{"x":{}}}}}}}}}})");
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(json::write_compact(ops[0].parameters),
            R"([{"description":"","in":"body","name":"pet","required":false}])");
  EXPECT_EQ(
      json::write_compact(*ops[0].tool.function.parameters),
      R"({"properties":{"pet":{"description":"","type":"object"}},"required":[],"type":"object"})");
  EXPECT_EQ(json::write_compact(ops[1].parameters), "[]");
}

TEST(OpenApiSpec, Errors) {
  // The text stops after the colon, so this is a JSON error, not a missing "paths".
  auto bad = parse_openapi_spec("T", "{\"paths\":");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("JSON parse error: ")) << bad.error();
  // Comparing with the parser's own message keeps this check valid if that wording changes.
  EXPECT_EQ(bad.error(), "JSON parse error: " + json::parse("{\"paths\":").error());
  // These are all valid JSON, but none is an object with an object under "paths", and they share
  // one error.
  for (const char* doc :
       {R"({})", R"({"paths":[]})", R"([{"paths":{}}])", R"("paths")", R"({"paths":null})"})
    EXPECT_EQ(parse_openapi_spec("T", doc), fail("No 'paths' in spec")) << doc;
}

TEST(OpenApiSpec, SpecToolsSkipWhatDoesNotParse) {
  std::vector<json::Value> specs;
  for (
      const char* e :
      {R"({"id":"1","title":"Weather Service API","base_url":"http://w","spec_json":"{\"paths\":{\"/now\":{\"get\":{\"summary\":\"Now\"}}}}","auth":{"type":"none"},"enabled":true})",
       R"({"id":"2","title":"Bad","spec_json":"not json"})",
       R"({"id":"3","title":"Empty","spec_json":""})", R"({"id":"4","spec_json":5})", R"(7)",
       R"({"id":5,"spec_json":"{\"paths\":{}}"})"})
    specs.push_back(json::parse(e).value());
  auto out = get_spec_tools(specs);
  // Entries 2, 3, 4 and the bare 7 are dropped without an error. The last one stays: its document
  // parses and merely holds no operations, so it is listed with a tool count of zero.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, "1");
  EXPECT_EQ(out[0].tool_count, 1u);
  // "Weather Service API" is cut down to "weather", losing both trailing words.
  EXPECT_EQ(out[0].tools[0].name, "weather_get_now");
  EXPECT_EQ(out[0].tools[0].description, "Now");
  EXPECT_EQ(out[0].tools[0].method, "GET");
  EXPECT_EQ(out[1].id, "");  // not a text: empty
  EXPECT_EQ(out[1].tool_count, 0u);
}

}  // namespace
}  // namespace ombr
