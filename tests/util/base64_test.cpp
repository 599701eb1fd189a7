/*
 * Holds the padded standard encoder and the unpadded URL-safe one to a single table, covering
 * inputs of zero to six bytes and one whose digits differ between the alphabets.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace ombr {
namespace {

TEST(Base64, StandardAndUrlSafeForms) {
  struct Case {
    std::string bytes, standard, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},  // the two alphabets differ only here
  };
  for (const auto& c : cases) {
    // "fo" gives three digits, padded to "Zm8=" here and left as "Zm8" below.
    EXPECT_EQ(base64_standard(c.bytes), c.standard) << c.bytes;
    EXPECT_EQ(base64url_unpadded(c.bytes), c.url) << c.bytes;
  }
}

}  // namespace
}  // namespace ombr
