// The helper that runs the Node peers of every suite: it leaves no process of a
// peer behind, and a peer that does not start says why.
#include "support/node_peer.h"

#include <gtest/gtest.h>

#include "mcp/peers.h"

namespace ombr {
namespace {

TEST(NodePeer, EndsItsWholeGroup) {
  pid_t leader = 0;
  {
    // The peer's own child ignores SIGTERM.
    test::NodePeer peer(test::fixture("node_peer.mjs"), {"tree"});
    OMBR_ASSERT_PEER_READY(peer);
    leader = peer.pid();
    ASSERT_GE(test::group_members(leader).size(), 2u);
  }
  EXPECT_TRUE(test::gone(leader));
}

TEST(NodePeer, APeerThatDoesNotStartSaysWhy) {
  test::NodePeer peer(test::fixture("node_peer.mjs"), {"fail"});
  if (peer.missing()) OMBR_SKIP_WITHOUT_PEER(peer.error());
  EXPECT_FALSE(peer.ok());
  EXPECT_EQ(peer.error(),
            "node_peer.mjs did not name its port (exited with status 3); its stderr:\n"
            "cannot start: no document given\n");
}

}  // namespace
}  // namespace ombr
