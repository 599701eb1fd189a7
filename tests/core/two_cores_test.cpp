// Two cores in one process: each reaches OpenAPI operations and MCP tools
// through the connectors it holds, and a core started later (or given others)
// changes nothing for one already running.
#include <gtest/gtest.h>

#include "engine/dispatch.h"
#include "helpers.h"

namespace ombr::test {
namespace {

class NamedCaller final : public OpenApiCaller {
 public:
  explicit NamedCaller(std::string who) : m_who(std::move(who)) {}
  std::string call_operation(const RegisteredOpenApiSpec&, const OpenApiOperation& op,
                             const json::Value&, App&) override {
    return m_who + ":" + op.name;
  }

 private:
  std::string m_who;
};

std::string call_operation(App& app) {
  std::vector<RegisteredOpenApiSpec> specs(1);
  specs[0].id = "s";
  specs[0].operations = {OpenApiOperation{.name = "op"}};
  ToolAccess access{{"op", ToolSource::openapi(0, 0)}};
  DispatchContext ctx;
  ctx.openapi_specs = &specs;
  ctx.app = &app;
  ctx.access = &access;
  return execute_tool_call("op", json::Value::object(), ctx);
}

TEST(TwoCores, EachKeepsItsOwnConnectors) {
  TempDir first_dir, second_dir, third_dir;
  TestCore first(first_dir.path());
  NamedCaller first_caller("first");
  first.app().external.openapi = &first_caller;

  TestCore second(second_dir.path());
  NamedCaller second_caller("second");
  second.app().external.openapi = &second_caller;
  TestCore third(third_dir.path());  // left with the connectors its start gave it

  EXPECT_EQ(call_operation(first.app()), "first:op");
  EXPECT_EQ(call_operation(second.app()), "second:op");
  ASSERT_NE(third.app().external.openapi, nullptr);
  EXPECT_NE(third.app().external.openapi, &first_caller);
  EXPECT_NE(third.app().external.openapi, &second_caller);
  EXPECT_NE(third.app().external.mcp, nullptr);
  EXPECT_TRUE(third.app().job_connectors.connect_mcp);
}

}  // namespace
}  // namespace ombr::test
