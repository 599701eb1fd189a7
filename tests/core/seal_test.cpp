#include <gtest/gtest.h>

#include "helpers.h"

namespace ombr::test {
namespace {

std::vector<std::string> list_of(const std::string& reply) {
  std::vector<std::string> out;
  auto v = json::parse(reply);
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->as_array())
    out.push_back(e.is_string() ? e.as_string() : "<not a string>");
  return out;
}

std::string texts(const std::vector<std::string>& list) {
  json::Value a = json::Value::array();
  for (const auto& t : list) a.push_back(json::Value(t));
  json::Value args = json::Value::object();
  args["texts"] = a;
  return json::write_compact(args);
}

TEST(SealCommands, SealedTextsHoldNoSecretAndOpenAgainInOrder) {
  TempDir tmp;
  TestCore core(tmp.path());
  std::vector<std::string> plain = {"tok-éü-1", "", "p@ss word", "tok-éü-1"};
  auto sealed = list_of(core.ok("seal_secrets", texts(plain)));
  ASSERT_EQ(sealed.size(), plain.size());
  EXPECT_EQ(sealed[1], "");  // nothing to hide
  for (size_t i : {0u, 2u, 3u}) {
    EXPECT_TRUE(sealed[i].starts_with("ombr-sealed:")) << sealed[i];
    EXPECT_EQ(sealed[i].find(plain[i]), std::string::npos);
  }
  EXPECT_NE(sealed[0], sealed[3]);  // a fresh nonce each time
  EXPECT_EQ(list_of(core.ok("unseal_secrets", texts(sealed))), plain);
  // Plain values (stored before sealing existed) are taken as they are.
  EXPECT_EQ(list_of(core.ok("unseal_secrets", texts({"clear", ""}))),
            (std::vector<std::string>{"clear", ""}));
}

TEST(SealCommands, WhatCannotBeOpenedStaysSealedAndGoesBackUnchanged) {
  TempDir mine, other;
  TestCore a(mine.path());
  TestCore b(other.path());  // another user: another key
  auto sealed = list_of(a.ok("seal_secrets", texts({"secret"})));
  ASSERT_EQ(sealed.size(), 1u);
  const std::vector<std::string> held = {sealed[0], "ombr-sealed:v1:garbage", "x"};
  EXPECT_EQ(list_of(b.ok("unseal_secrets", texts(held))), held);
  // Sealing again leaves sealed texts as they are and seals only the plain one.
  auto again = list_of(b.ok("seal_secrets", texts(held)));
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0], held[0]);
  EXPECT_EQ(again[1], held[1]);
  EXPECT_TRUE(again[2].starts_with("ombr-sealed:")) << again[2];
  // The owner still opens the one that travelled through the other side.
  EXPECT_EQ(list_of(a.ok("unseal_secrets", texts({again[0]}))),
            (std::vector<std::string>{"secret"}));
}

TEST(SealCommands, ArgumentsAreCheckedLikeEveryCommand) {
  TempDir tmp;
  TestCore core(tmp.path());
  EXPECT_EQ(core.err("seal_secrets", "{}"),
            "invalid args `texts` for command `seal_secrets`: command seal_secrets missing "
            "required key texts");
  EXPECT_EQ(core.err("unseal_secrets", R"({"texts":[1]})"),
            "invalid args `texts` for command `unseal_secrets`: invalid type: integer `1`, "
            "expected a string");
}

}  // namespace
}  // namespace ombr::test
