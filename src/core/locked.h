#pragma once
// A value behind its own mutex. Each access takes the lock for one short step;
// nothing slow (files, network, GTK) happens under it.
#include <mutex>
#include <utility>

namespace ombr {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T v) : m_value(std::move(v)) {}

  // Runs fn(T&) under the lock and returns what it returns.
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(m_mutex);
    return fn(m_value);
  }
  template <class F>
  auto with(F&& fn) const {
    std::lock_guard lock(m_mutex);
    return fn(m_value);
  }
  // Runs fn(T&) only when the lock is free at once; false when it was held
  // (fn not run). Never from a thread that holds the lock already.
  template <class F>
  bool try_with(F&& fn) {
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    fn(m_value);
    return true;
  }
  T copy() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }
  void set(T v) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(v);
  }

 private:
  mutable std::mutex m_mutex;
  T m_value{};
};

}  // namespace ombr
