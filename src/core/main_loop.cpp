/*
 * Queues work from any thread under a mutex and runs it in posting order on the thread that pumps.
 * A condition variable ends a wait early when work is posted or wake() is called.
 */
#include "core/main_loop.h"

#include <algorithm>

namespace ombr {

void HeadlessMainLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(work));
  }
  m_cv.notify_all();
}

void HeadlessMainLoop::wake() {
  {
    std::lock_guard lock(m_mutex);
    m_woken = true;
  }
  m_cv.notify_all();
}

size_t HeadlessMainLoop::pump() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) return ran;
      work = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Run outside the lock: work may post more work.
    work();
    ++ran;
  }
}

size_t HeadlessMainLoop::pump_for(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(m_mutex);
    // m_woken remembers a wake() made before this wait began, so it is not lost; clearing it makes
    // one wake end one wait.
    m_cv.wait_for(lock, timeout, [&] { return !m_queue.empty() || m_woken; });
    m_woken = false;
  }
  return pump();
}

bool HeadlessMainLoop::pump_until(const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pump();
  while (!done()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Short slices: done() may turn true without any post or wake.
    auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                               std::chrono::milliseconds(20));
    // The cast drops fractions: with 0.4 ms left it gives 0, and the added millisecond keeps the
    // loop from spinning without a wait.
    pump_for(std::chrono::duration_cast<std::chrono::milliseconds>(slice) +
             std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ombr
