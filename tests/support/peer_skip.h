#pragma once
// Tests that need a peer scripts/setup installs (a display, a session bus,
// Chromium, the keyring daemon) skip on a machine that lacks it. Where the
// peers are required (OMBR_REQUIRE_PEERS=1, as CI sets it) the same test fails
// instead: a set-up that lost a peer must not pass as green.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace ombr::test {

inline bool peers_required() {
  const char* v = std::getenv("OMBR_REQUIRE_PEERS");
  return v && std::string_view(v) == "1";
}

}  // namespace ombr::test

// OMBR_SKIP_WITHOUT_PEER("needs …") in a test body (or a void function it
// calls): skips with the reason, or fails with it where peers are required.
#define OMBR_SKIP_WITHOUT_PEER(reason)                                              \
  do {                                                                              \
    if (::ombr::test::peers_required())                                             \
      GTEST_FAIL() << (reason) << " (OMBR_REQUIRE_PEERS=1: the peer is required)";  \
    GTEST_SKIP() << (reason);                                                       \
  } while (0)
