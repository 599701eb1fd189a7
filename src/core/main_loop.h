#pragma once
// The headless main loop: work posted from any thread waits in a queue until the
// owner of the main thread pumps it. Tests and the command-line tool use it;
// the desktop shell posts to GTK's loop instead.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/services.h"

namespace ombr {

class HeadlessMainLoop final : public MainLoop {
 public:
  void post(std::function<void()> work) override;

  // Runs every queued piece of work (and what those post meanwhile); returns
  // how many ran. Call it from the thread that plays the main thread.
  size_t pump();
  // Waits up to `timeout` for work, then pumps. Returns how many ran.
  size_t pump_for(std::chrono::milliseconds timeout);
  // Pumps until done() is true or the deadline passes; returns done().
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Wakes a thread waiting in pump_for/pump_until (for example when a reply
  // arrived without posting any work).
  void wake();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
  bool m_woken = false;
};

}  // namespace ombr
