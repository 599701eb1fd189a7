// The OpenAPI service commands through the real dispatcher.
#include <gtest/gtest.h>

#include "openapi/fixture.h"

namespace ombr {
namespace {

using test::OpenApiEnv;

// Gives one element of a `specs` array as compact text, to be pasted between brackets in
// hand-written arguments. The document goes in as a string value, so the writer escapes its quotes
// and even text that is no JSON can be carried. The bearer token "t" is fixed;
// SetReplacesTheWholeList reads it back.
std::string entry(const std::string& id, const std::string& title, const std::string& doc) {
  json::Value e = json::Value::object();
  e["id"] = id;
  e["title"] = title;
  e["base_url"] = "http://127.0.0.1:9/v1";
  e["spec_json"] = doc;
  e["auth"] = json::parse(R"({"type":"bearer","bearer_token":"t"})").value();
  return json::write_compact(e);
}

// Keeps the order of the reply, so a comparison with the result checks order as well as content.
// The reply must be a JSON array whose elements each hold a text `id`: nothing is checked before
// it is dereferenced.
std::vector<std::string> ids(const std::string& reply_json) {
  std::vector<std::string> out;
  json::Value reply = json::parse(reply_json).value();
  for (const auto& s : reply.as_array()) out.push_back(*s.find_string("id"));
  return out;
}

TEST(OpenApiCommands, RegisterListRemovePetstore) {
  OpenApiEnv env;
  const std::string petstore = test::oas_example("petstore.json");
  ASSERT_FALSE(petstore.empty());
  // The title becomes the prefix of each tool name checked below, in lower case with the space as
  // an underscore: "Swagger Petstore" gives `swagger_petstore_addpet`. The base URL must come back
  // with its trailing slash.
  json::Value first = env.register_spec("Swagger Petstore", "http://127.0.0.1:9/v2/", petstore,
                                        R"({"type":"none"})");
  EXPECT_EQ(first.find("tool_count")->as_u64(), 20u);
  EXPECT_EQ(*first.find_string("base_url"), "http://127.0.0.1:9/v2/");
  const auto& tools = first.find("tools")->as_array();
  EXPECT_EQ(
      json::write_compact(tools[0]),
      R"({"description":"Add a new pet to the store","method":"POST","name":"swagger_petstore_addpet","path":"/pet"})");
  EXPECT_EQ(*tools[5].find_string("name"), "swagger_petstore_getpetbyid");

  // The same title and document again add a second record instead of replacing the first, and the
  // list gives both in order of registration.
  json::Value second =
      env.register_spec("Swagger Petstore", "http://x", petstore, R"({"type":"none"})");
  auto list = env.invoke("list_openapi_specs", "{}");
  ASSERT_TRUE(list);
  EXPECT_EQ(ids(*list),
            (std::vector<std::string>{*first.find_string("id"), *second.find_string("id")}));
  EXPECT_EQ(env.state().openapi_specs.copy()[0].operations.size(), 20u);

  // The spec tools of the page's entries: the same names, nothing stored.
  auto tools_reply = env.invoke("get_spec_tools",
                                "{\"specs\":[" + entry("p", "Swagger Petstore", petstore) + "]}");
  ASSERT_TRUE(tools_reply) << tools_reply.error();
  json::Value listed = json::parse(*tools_reply).value();
  EXPECT_EQ(*listed.as_array()[0].find("tools"), *first.find("tools"));

  // Both records with one id go; an unknown id is no failure.
  env.state().openapi_specs.with([](auto& specs) { specs[1].id = specs[0].id; });
  // The reply is "null" here as well as after a real removal, so only the list can show what went.
  EXPECT_EQ(env.invoke("remove_openapi_spec", R"({"id":"nope"})"), std::string("null"));
  EXPECT_EQ(env.invoke("remove_openapi_spec", "{\"id\":\"" + *first.find_string("id") + "\"}"),
            std::string("null"));
  // Empty only if the removal took both records that share the id; stopping at the first match
  // would leave one.
  EXPECT_EQ(env.invoke("list_openapi_specs", "{}"), std::string("[]"));
}

TEST(OpenApiCommands, RegisterFailuresStoreNothing) {
  OpenApiEnv env;
  // `{oops` is a valid string inside the outer JSON, so the arguments decode and it is the inner
  // document that fails to parse.
  auto not_json = env.invoke(
      "register_openapi_spec",
      R"({"args":{"title":"T","base_url":"http://x","spec_json":"{oops","auth":{"type":"none"}}})");
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().starts_with("JSON parse error: ")) << not_json.error();
  // `[]` gets past the parser and fails at the next step, the search for `paths`.
  EXPECT_EQ(
      env.invoke(
          "register_openapi_spec",
          R"({"args":{"title":"T","base_url":"http://x","spec_json":"[]","auth":{"type":"none"}}})"),
      fail("No 'paths' in spec"));
  // `spec_json` and `auth` are left out, so this fails while the arguments are decoded, before any
  // document is looked at.
  auto missing = env.invoke("register_openapi_spec", R"({"args":{"title":"T","base_url":"x"}})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().starts_with("invalid args `args` for command `register_openapi_spec`: "))
      << missing.error();
  // Has to come before the registration below, which does store a record.
  EXPECT_TRUE(env.state().openapi_specs.copy().empty());

  // An empty `paths` object is accepted and gives no tools; only a missing `paths` is a failure.
  json::Value empty = env.register_spec("E", "http://x", R"({"paths":{}})", R"({"type":"none"})");
  EXPECT_EQ(empty.find("tool_count")->as_u64(), 0u);
  EXPECT_TRUE(empty.find("tools")->as_array().empty());
}

TEST(OpenApiCommands, SetReplacesTheWholeList) {
  OpenApiEnv env;
  // Stored first so that its absence from the ids below proves a replacement rather than an
  // append.
  env.register_spec("Old", "http://x", R"({"paths":{}})", R"({"type":"none"})");
  const std::string doc = R"({"paths":{"/a":{"get":{}}}})";
  // The entry "two" has a document that does not parse: it is dropped and the command still
  // succeeds. The entry with an empty id is kept with that id, so three entries give two records.
  auto r = env.invoke("set_openapi_specs", "{\"specs\":[" + entry("one", "A", doc) + "," +
                                               entry("two", "B", "not json") + "," +
                                               entry("", "C", doc) + "]}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"one", ""}));
  auto specs = env.state().openapi_specs.copy();
  ASSERT_EQ(specs.size(), 2u);
  // The operation names no id of its own, so the name is built from title, method and path: "A",
  // `get` and `/a` give `a_get_a`. The same text stands in for the missing description further
  // down.
  EXPECT_EQ(specs[0].operations[0].name, "a_get_a");
  // Index 1 is entry "C", since "B" was dropped. std::get throws if the record holds another kind
  // of auth.
  EXPECT_EQ(std::get<AuthBearer>(specs[1].auth).bearer_token, "t");
  // Records keep their field order on the wire.
  EXPECT_EQ(*r, env.invoke("list_openapi_specs", "{}").value());
  // Compares text and not parsed values, so a change in field order fails here. Only the first
  // record is spelled out.
  EXPECT_TRUE(r->starts_with(
      R"([{"id":"one","title":"A","base_url":"http://127.0.0.1:9/v1","tool_count":1,"tools":[{"name":"a_get_a","description":"a_get_a","method":"GET","path":"/a"}]})"))
      << *r;

  EXPECT_EQ(env.invoke("set_openapi_specs", R"({"specs":[]})"), std::string("[]"));
  EXPECT_TRUE(env.state().openapi_specs.copy().empty());
}

}  // namespace
}  // namespace ombr
