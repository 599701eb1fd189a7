#pragma once
// The outside world as the core sees it: small interfaces injected at start.
// The desktop shell supplies the real ones; tests supply fakes.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/datetime.h"
#include "util/monotonic_clock.h"
#include "util/result.h"

namespace ombr {

// Sends a named event with its compact JSON payload to the page.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string payload_json) = 0;
};

// Local civil time of an instant in the system's time zone.
struct LocalTime {
  int year;
  unsigned month;    // 1..12
  unsigned day;      // 1..31
  unsigned hour;     // 0..23
  unsigned minute;   // 0..59
  unsigned second;   // 0..60
  unsigned weekday;  // 0 = Monday .. 6 = Sunday
  int utc_offset_secs;
};

// UTC and local time; monotonic time and the waits bounded by it come from
// MonotonicClock.
class Clock : public MonotonicClock {
 public:
  virtual Instant now_utc() = 0;
  virtual LocalTime to_local(Instant t) = 0;
  // The same, or nullopt when the instant cannot be turned into local time (out
  // of the range the zone rules cover, or no usable zone).
  virtual std::optional<LocalTime> try_to_local(Instant t) { return to_local(t); }
};

// The system clock and the process's time zone.
Clock& system_clock();

// Runs work on the main (event-loop) thread. Headless runs use a queue pumped
// by the caller; the desktop shell posts to GTK's main loop.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  virtual void post(std::function<void()> work) = 0;
};

// The tray icon, as far as the core touches it. Failures are ignored.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_tooltip(std::string text) = 0;
};

// Opens a URL in the system's browser (only http, https, mailto and tel).
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Status open(const std::string& url) = 0;
};

}  // namespace ombr
