#include "util/thread_set.h"

#include <utility>

namespace ombr {

ThreadSet::~ThreadSet() {
  // The last owner may let go on one of these threads: it cannot join itself.
  auto self = std::this_thread::get_id();
  for (auto& [id, t] : m_running) t.detach();
  for (auto& t : m_done) {
    if (t.get_id() == self)
      t.detach();
    else
      t.join();
  }
}

void ThreadSet::start(std::function<void()> body) {
  // Held until the handle is filed, so a thread that ends at once finds it.
  std::lock_guard lock(m_mutex);
  std::thread t(std::move(body));
  auto id = t.get_id();
  m_running.emplace(id, std::move(t));
}

void ThreadSet::done() {
  std::lock_guard lock(m_mutex);
  auto it = m_running.find(std::this_thread::get_id());
  if (it == m_running.end()) return;
  m_done.push_back(std::move(it->second));
  m_running.erase(it);
}

void ThreadSet::join_done() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(m_mutex);
    done.swap(m_done);
  }
  for (auto& t : done) t.join();
}

}  // namespace ombr
