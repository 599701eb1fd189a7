#pragma once
// The events the core sends to the page, recorded for a test. Each is checked
// as it arrives against what the page would make of it (support/page_events.h):
// one the page would not read as meant fails the running test. Safe to emit to
// from any thread; a test can wait for an event with a deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/services.h"
#include "support/page_events.h"

namespace ombr::test {

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

inline Event ev(std::string name, std::string payload) {
  return {std::move(name), std::move(payload)};
}

inline void PrintTo(const Event& e, std::ostream* os) {
  *os << e.name << " " << e.payload;
}

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, std::string payload) override {
    if (auto problem = page_event_problem(name, payload))
      ADD_FAILURE() << "the page would not read this event as meant: " << *problem
                    << "\n  payload: " << payload;
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(name), std::move(payload)});
    m_arrived.notify_all();
  }

  // Every event so far, in the order emitted.
  std::vector<Event> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  // The payloads of the events of that name, in order.
  std::vector<std::string> payloads(std::string_view name) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& e : m_events)
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
  }

  // Waits until `count` events of that name have arrived; false when the
  // deadline passed first.
  bool wait_for(std::string_view name, size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const auto& e : m_events) n += e.name == name;
      return n >= count;
    });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<Event> m_events;
};

}  // namespace ombr::test
