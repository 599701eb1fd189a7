/*
 * Waits in real time until a deadline read from monotonic(), looping so that early wakes and
 * interrupted polls only recompute the time left.
 */
#include "util/monotonic_clock.h"

#include <algorithm>
#include <cerrno>

namespace ombr {

bool MonotonicClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                time_point deadline, const std::function<bool()>& done) {
  for (;;) {
    if (done()) return true;
    auto left = deadline - monotonic();
    if (left <= time_point::duration::zero()) return done();
    // The result is ignored: timeout, notification and spurious wake alike go back to test done()
    // and the clock again.
    cv.wait_for(lock, left);
  }
}

int MonotonicClock::poll_until(std::span<pollfd> fds, time_point deadline) {
  for (;;) {
    // Rounded up, so 0.4 ms left polls for 1 ms instead of returning 0 before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - monotonic()).count();
    if (left <= 0) return 0;
    // In slices of at most a minute: poll takes an int of milliseconds.
    int ms = static_cast<int>(std::min<int64_t>(left, 60'000));
    int r = ::poll(fds.data(), fds.size(), ms);
    if (r > 0 || (r < 0 && errno != EINTR)) return r;
  }
}

namespace {

class SteadyMonotonicClock final : public MonotonicClock {
 public:
  time_point monotonic() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

MonotonicClock& steady_monotonic_clock() {
  static SteadyMonotonicClock clock;
  return clock;
}

}  // namespace ombr
