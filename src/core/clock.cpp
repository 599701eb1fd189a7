/*
 * Reads the system's real-time and monotonic clocks and breaks an instant down into local calendar
 * fields, through one shared object that system_clock() makes on its first call.
 */
#include <time.h>

#include <chrono>

#include "core/services.h"

namespace ombr {

namespace {

class SystemClock final : public Clock {
 public:
  Instant now_utc() override {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return Instant{static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
  }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::now();
  }
  // A time localtime_r cannot convert gives a value-initialized LocalTime here; only try_to_local
  // lets the caller see the failure.
  LocalTime to_local(Instant t) override { return try_to_local(t).value_or(LocalTime{}); }
  std::optional<LocalTime> try_to_local(Instant t) override {
    time_t secs = static_cast<time_t>(t.secs);
    struct tm tm {};
    if (!::localtime_r(&secs, &tm)) return std::nullopt;
    // tm counts years from 1900, months from 0 and weekdays from Sunday = 0, so Sunday becomes (0
    // + 6) % 7 = 6.
    return LocalTime{tm.tm_year + 1900,
                     static_cast<unsigned>(tm.tm_mon + 1),
                     static_cast<unsigned>(tm.tm_mday),
                     static_cast<unsigned>(tm.tm_hour),
                     static_cast<unsigned>(tm.tm_min),
                     static_cast<unsigned>(tm.tm_sec),
                     static_cast<unsigned>((tm.tm_wday + 6) % 7),  // Monday = 0
                     static_cast<int>(tm.tm_gmtoff)};
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace ombr
