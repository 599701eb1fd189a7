// The beginning of a pretty text and its length, without the whole text: for
// every value and every place of the cut, the same bytes and the same length
// as the whole pretty text.
#include <gtest/gtest.h>

#include "json/value.h"
#include "json/writer.h"

namespace ombr::json {
namespace {

TEST(PrettyHead, SameBytesAndLengthAsTheWholeText) {
  const char* docs[] = {
      "null",
      "[]",
      "{}",
      R"("a \"quoted\"\n text \u0001 é")",
      R"([0,1,-2,3.5,1e300,true,false,null,"x",[],{}])",
      R"({"b":{"c":[1,[2,[3,{}]]],"a":""},"a":[{"k":"v","j":[null]}],"e":{}})",
  };
  for (const char* d : docs) {
    Value v = parse(d).value();
    const std::string whole = write_pretty(v);
    for (size_t keep = 0; keep <= whole.size() + 2; ++keep) {
      TextHead h = write_pretty_head(v, keep);
      EXPECT_EQ(h.size, whole.size()) << d;
      EXPECT_EQ(h.head, whole.substr(0, keep)) << d << " keep " << keep;
    }
  }
}

TEST(PrettyHead, LongArrayKeepsOnlyItsBeginning) {
  Value v = Value::object();
  Array zeros(200000, Value(uint64_t{0}));
  v["values"] = Value(std::move(zeros));
  const std::string whole = write_pretty(v);
  TextHead h = write_pretty_head(v, 6001);
  EXPECT_EQ(h.size, whole.size());
  EXPECT_EQ(h.head, whole.substr(0, 6001));
  EXPECT_LT(h.head.capacity(), 2 * 6001u + 64);
}

}  // namespace
}  // namespace ombr::json
