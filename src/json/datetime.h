#pragma once
// UTC instants and their RFC 3339 text. An instant is seconds since
// 1970-01-01T00:00:00Z (negative before) and nanoseconds; years 0000 to 9999
// and beyond fit.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ombr {

struct Instant {
  int64_t secs = 0;    // seconds since the epoch
  uint32_t nanos = 0;  // 0 ..= 999'999'999
  auto operator<=>(const Instant&) const = default;
};

// "2025-03-01T08:15:42Z", with 3, 6 or 9 fraction digits only when needed.
std::string format_rfc3339(Instant t);
void append_rfc3339(std::string& out, Instant t);

// Reads an RFC 3339 date-time with any offset and converts it to UTC. Failure
// texts: "input contains invalid characters", "premature end of input",
// "trailing input", "input is out of range", "no possible date and time matching
// input", "input is not enough for unique date and time".
Result<Instant> parse_rfc3339(std::string_view text);

// Civil date helpers (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d);

// Whole milliseconds from a to b, fractions dropped, 0 when negative.
uint64_t millis_between(Instant a, Instant b);

}  // namespace ombr
