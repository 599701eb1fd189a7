#pragma once
// Monotonic time, and the waits that are bounded by it. Code that keeps a time
// limit or a period reads the time and waits through one of these, never
// through steady_clock directly: the real one below follows steady_clock, and
// a test puts in one that moves only when the test moves it (and wakes the
// waits it ends).
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>

namespace ombr {

class MonotonicClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~MonotonicClock() = default;

  virtual time_point monotonic() = 0;

  // The waits below, as given here, wait in real time for what is left until
  // the deadline by monotonic(), read again after each wake: right for a clock
  // that follows real time. A clock that moves otherwise (a test's) gives its
  // own.

  // Waits on `cv`, whose mutex `lock` holds, until `done()` holds or this
  // clock reaches `deadline`; gives done(). `lock` is held again on return and
  // whenever done() is evaluated. The one who makes done() true notifies `cv`.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          time_point deadline, const std::function<bool()>& done);

  // poll(2) on `fds` until one of them is ready or this clock reaches
  // `deadline`: poll's answer (the number ready, or -1 with errno set), 0 when
  // the deadline came first. EINTR is retried.
  virtual int poll_until(std::span<pollfd> fds, time_point deadline);
};

// steady_clock, and waits measured on it.
MonotonicClock& steady_monotonic_clock();

}  // namespace ombr
