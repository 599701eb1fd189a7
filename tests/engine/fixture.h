#pragma once
// An App for engine tests: recorded events, a clock that moves 5 ms on every
// monotonic reading (so durations in events are exact), and a scripted model
// server as the model host.
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "support/model_server.h"
#include "support/recording_sink.h"

namespace ombr::test {

class SteppingClock : public Clock {
 public:
  Instant now_utc() override { return now; }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(5 * ++m_ticks));
  }
  LocalTime to_local(Instant) override { return local; }

  // Friday, 05 June 2026 07:04:09 at UTC+01:00.
  Instant now{1780639449, 0};
  LocalTime local{2026, 6, 5, 7, 4, 9, 4, 3600};

 private:
  std::atomic<int64_t> m_ticks{0};
};

class NoLoop : public MainLoop {
 public:
  void post(std::function<void()> work) override { work(); }
};

struct EngineEnv {
  ScriptedModelServer model;
  AppState state;
  RecordingSink sink;
  SteppingClock clock;
  NoLoop loop;
  App app{state, sink, clock, loop};

  EngineEnv() { state.ollama_host.set(model.host()); }
};

}  // namespace ombr::test
