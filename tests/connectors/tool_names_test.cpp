#include "connectors/tool_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ombr;

namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(ToolNames, Sanitize) {
  const std::vector<Case> cases = {
      {"", ""},
      {"___", ""},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", ""},  // Japanese characters
      {"A-B", "a_b"},
      {"a__b", "a_b"},
      {"\xC3\x9Cn\xC3\xAF"
       "code",
       "n_code"},  // Ünïcode
      {"  get Pet--By id!! ", "get_pet_by_id"},
      {"x\xFFy", "x_y"},     // a malformed byte is a separator like any other
      {"\xE2\x84\xAA", ""},  // the Kelvin sign is not ASCII here: only the prefix lower-cases
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_tool_name(c.in), c.out);
  }
}

TEST(ToolNames, PrefixExamples) {
  const std::vector<Case> cases = {
      {"Pet Store API", "pet_store_"},
      {"Weather Service API", "weather_"},
      {"Mail API Server", "mail_api_"},
      {"Search API API", "search_"},
      {"API", "api_"},
      {"Pet Store API ", "pet_store_api_"},
      {"", "svc_"},
      {"  ", "svc_"},
      {" API", "svc_"},
      {"\xC3\x89"
       "checs API",
       "checs_"},  // Échecs API
      {"Pet-Store api", "pet_store_"},
      {"pet store API", "pet_store_"},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin_"},  // the Kelvin sign lower-cases to 'k'
      {"Files Server", "files_"},
      {"Big Server Service API", "big_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(tool_name_prefix(c.in), c.out);
  }
}

TEST(ToolNames, ComposeExamples) {
  struct Compose {
    std::string prefix, raw, out;
  };
  const std::vector<Compose> cases = {
      {"pet_store_", "getPetById", "pet_store_getpetbyid"},
      {"pet_store_", "get_pets_{petId}", "pet_store_get_pets_petid"},
      {"pet_store_", "__list--all__", "pet_store_list_all"},
      {"pet_store_", "???", "pet_store_"},
      {"files_", "read file", "files_read_file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(compose_tool_name(c.prefix, c.raw), c.out);
  }
}

TEST(ToolNames, SixtyFourByteCut) {
  // Exactly 64 bytes keeps a trailing '_' (the raw part sanitises to nothing).
  std::string prefix64(63, 'p');
  prefix64 += '_';
  EXPECT_EQ(compose_tool_name(prefix64, "!!"), prefix64);

  // Longer: cut to 64 bytes, and a '_' at byte 64 goes.
  std::string prefix = "svc_";
  std::string raw = std::string(59, 'a') + "_" + "bcdef";  // '_' lands on byte 64
  std::string name = compose_tool_name(prefix, raw);
  EXPECT_EQ(name, "svc_" + std::string(59, 'a'));
  EXPECT_EQ(name.size(), 63u);

  std::string longer = compose_tool_name(prefix, std::string(100, 'z'));
  EXPECT_EQ(longer.size(), kMaxToolNameBytes);
  EXPECT_EQ(longer, "svc_" + std::string(60, 'z'));
}

}  // namespace
