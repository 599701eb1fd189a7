#pragma once
// Threads that run one task each and are joined once done, rather than left
// detached. A detached thread may still be ending (running the per-thread
// clean-ups of the libraries it used) while the process exits, and those
// clean-ups then race the libraries' own teardown at exit. A thread still
// running when its owner stops waiting is detached and ends with the process.
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ombr {

class ThreadSet {
 public:
  ThreadSet() = default;
  // Joins the threads that are done; detaches those that are not.
  ~ThreadSet();
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  // Runs `body` on a thread of its own; throws std::system_error, as
  // std::thread does, when none can be made. The body must call done() once it
  // no longer uses what its owner holds, before it tells the owner it ended.
  void start(std::function<void()> body);
  // Called by a started thread about itself: files its handle for joining.
  void done();
  // Joins the threads that have called done(): they are ending or have ended.
  void join_done();

 private:
  std::mutex m_mutex;
  std::unordered_map<std::thread::id, std::thread> m_running;
  std::vector<std::thread> m_done;
};

}  // namespace ombr
