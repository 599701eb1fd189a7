#pragma once
// A clock that moves only when the test moves it. Its UTC time and its
// monotonic time are set apart (set() and advance()); local time follows the
// system's zone rules (a test that cares sets TZ). Waits made through it (the
// scheduler's period, an MCP reply's time limit) end when advance() reaches
// their deadline, or when what they wait for comes, never by the real time
// passing; wait_parked() lets a test go on once such a wait has begun.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "core/services.h"

namespace ombr::test {

class FakeClock : public Clock {
 public:
  explicit FakeClock(Instant utc = Instant{1'780'000'000, 0}) : m_utc(utc) {}
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  Instant now_utc() override {
    std::lock_guard lock(m_mutex);
    return m_utc;
  }
  void set(Instant utc) {
    std::lock_guard lock(m_mutex);
    m_utc = utc;
  }
  LocalTime to_local(Instant t) override { return system_clock().to_local(t); }
  std::optional<LocalTime> try_to_local(Instant t) override {
    return system_clock().try_to_local(t);
  }

  time_point monotonic() override {
    std::lock_guard lock(m_mutex);
    return m_now;
  }
  // Moves monotonic time on by `d` and wakes the waits whose deadline that
  // reaches.
  void advance(std::chrono::nanoseconds d) {
    std::vector<Waiter*> due;
    {
      std::lock_guard lock(m_mutex);
      m_now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
      for (Waiter* w : m_waiters)
        if (w->deadline <= m_now) {
          ++w->waking;
          due.push_back(w);
        }
    }
    // Each wait is woken under its own mutex (so it cannot be between reading
    // the time and starting to wait), never while ours is held: a waiter takes
    // its mutex first and ours second.
    for (Waiter* w : due) {
      if (w->cv) {
        std::lock_guard lock(*w->mutex);
        w->cv->notify_all();
      } else {
        uint64_t one = 1;
        (void)!::write(w->event_fd, &one, sizeof one);
      }
    }
    std::lock_guard lock(m_mutex);
    for (Waiter* w : due) --w->waking;
    m_changed.notify_all();
  }

  // Waits, in real time up to `limit`, until `n` waits are parked on this
  // clock with their deadline still ahead. False when they are not by then.
  bool wait_parked(size_t n = 1,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(20'000)) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return parked() >= n; });
  }
  // The earliest deadline among the parked waits.
  std::optional<time_point> next_deadline() {
    std::lock_guard lock(m_mutex);
    std::optional<time_point> out;
    for (Waiter* w : m_waiters)
      if (w->deadline > m_now && (!out || w->deadline < *out)) out = w->deadline;
    return out;
  }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  time_point deadline, const std::function<bool()>& done) override {
    Waiter w{deadline, lock.mutex(), &cv, -1};
    enter(w);
    while (!done() && monotonic() < deadline) cv.wait(lock);
    // Left with the caller's mutex released: advance() may be about to take it
    // to wake this wait.
    lock.unlock();
    leave(w);
    lock.lock();
    return done();
  }

  int poll_until(std::span<pollfd> fds, time_point deadline) override {
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return -1;
    Waiter w{deadline, nullptr, nullptr, wake};
    enter(w);
    std::vector<pollfd> all(fds.begin(), fds.end());
    all.push_back({wake, POLLIN, 0});
    int ready = 0;
    while (monotonic() < deadline) {
      int r = ::poll(all.data(), all.size(), -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        ready = -1;
        break;
      }
      ready = int(std::count_if(all.begin(), all.end() - 1,
                                [](const pollfd& p) { return p.revents != 0; }));
      if (ready > 0) break;
      uint64_t count;
      (void)!::read(wake, &count, sizeof count);
    }
    int saved = errno;
    std::copy(all.begin(), all.end() - 1, fds.begin());
    leave(w);
    ::close(wake);
    errno = saved;
    return ready;
  }

 private:
  struct Waiter {
    time_point deadline;
    std::mutex* mutex;
    std::condition_variable* cv;  // or, for a poll, the eventfd that wakes it
    int event_fd;
    int waking = 0;  // advance() calls about to wake it
  };

  size_t parked() const {
    return size_t(std::count_if(m_waiters.begin(), m_waiters.end(),
                                [&](const Waiter* w) { return w->deadline > m_now; }));
  }
  void enter(Waiter& w) {
    std::lock_guard lock(m_mutex);
    m_waiters.push_back(&w);
    m_changed.notify_all();
  }
  // Once no advance() is about to wake it: the waiter goes with its stack frame.
  void leave(Waiter& w) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return w.waking == 0; });
    m_waiters.remove(&w);
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;  // a wait began or ended, or was woken
  Instant m_utc;
  // Far from steady_clock's epoch, so that times before "now" exist.
  time_point m_now = time_point(std::chrono::hours(1000));
  std::list<Waiter*> m_waiters;
};

}  // namespace ombr::test
