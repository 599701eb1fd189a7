#include "core/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ombr {
namespace {

TEST(HeadlessMainLoop, RunsPostedWorkOnThePumpingThreadInOrder) {
  HeadlessMainLoop loop;
  std::vector<int> order;  // touched only by the pumping thread
  std::atomic<bool> wrong_thread{false};
  auto main_id = std::this_thread::get_id();
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      loop.post([&, i] {
        if (std::this_thread::get_id() != main_id) wrong_thread = true;
        order.push_back(i);
        // Work that posts more work: it runs in the same pump.
        if (i == 2) loop.post([&] { order.push_back(99); });
      });
  });
  worker.join();
  EXPECT_TRUE(order.empty());  // nothing runs until pumped
  EXPECT_EQ(loop.pump(), 4u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 99}));
  EXPECT_FALSE(wrong_thread);

  // pump_until waits for a condition set by another thread without any post.
  std::atomic<bool> done{false};
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    done = true;
  });
  EXPECT_TRUE(loop.pump_until([&] { return done.load(); }, std::chrono::seconds(10)));
  later.join();
  EXPECT_FALSE(loop.pump_until([] { return false; }, std::chrono::milliseconds(30)));
}

}  // namespace
}  // namespace ombr
