/*
 * Converts between UTC instants and RFC 3339 text, and measures the gap between two instants. Both
 * directions go through a day count relative to 1970-01-01: formatting splits the seconds into
 * days and time of day, then turns the days into a date, while parsing checks the fields, turns
 * the date into days and subtracts the zone offset. Parsing moves one cursor left to right and
 * stops at the first failure.
 */
#include "json/datetime.h"

#include <fmt/format.h>

namespace ombr {

// Howard Hinnant's civil calendar algorithms (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day comes last and the month formula needs no leap
  // case: January 2025 belongs to year 2024.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Division truncates toward zero, so negatives are shifted first to round down: -1 gives era -1,
  // not 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The terms take out leap days before dividing by 365. On the era's last day, 146096, they give
  // 145999 / 365 = 399; without the final term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

void append_rfc3339(std::string& out, Instant t) {
  // Rounds down so the time of day is never negative: -1 second is day -1 with 86399 left,
  // 23:59:59 on 1969-12-31.
  int64_t days = t.secs >= 0 ? t.secs / 86400 : -((-t.secs + 86399) / 86400);
  int64_t sod = t.secs - days * 86400;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // Other years carry a sign, such as +12345, which parse_rfc3339 does not accept back.
  if (y >= 0 && y <= 9999)
    fmt::format_to(std::back_inserter(out), "{:04}", y);
  else
    fmt::format_to(std::back_inserter(out), "{}{:04}", y < 0 ? '-' : '+', y < 0 ? -y : y);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", m, d, sod / 3600,
                 sod / 60 % 60, sod % 60);
  if (t.nanos != 0) {
    if (t.nanos % 1'000'000 == 0)
      fmt::format_to(std::back_inserter(out), ".{:03}", t.nanos / 1'000'000);
    else if (t.nanos % 1000 == 0)
      fmt::format_to(std::back_inserter(out), ".{:06}", t.nanos / 1000);
    else
      fmt::format_to(std::back_inserter(out), ".{:09}", t.nanos);
  }
  out.push_back('Z');
}

std::string format_rfc3339(Instant t) {
  std::string s;
  append_rfc3339(s, t);
  return s;
}

namespace {

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";

// A reader that returns false has set err, so chained calls with || report the first failure.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  const char* err = nullptr;

  bool digits(int n, unsigned& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (i >= s.size()) return (err = kTooShort, false);
      char c = s[i];
      if (c < '0' || c > '9') return (err = kInvalid, false);
      out = out * 10 + static_cast<unsigned>(c - '0');
      ++i;
    }
    return true;
  }
  bool lit(char c) {
    if (i >= s.size()) return (err = kTooShort, false);
    if (s[i] != c) return (err = kInvalid, false);
    ++i;
    return true;
  }
};

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

Result<Instant> parse_rfc3339(std::string_view text) {
  Cursor c{text};
  unsigned year, month, day, hour, minute, second;
  if (!c.digits(4, year) || !c.lit('-') || !c.digits(2, month) || !c.lit('-') || !c.digits(2, day))
    return fail(c.err);
  if (c.i >= text.size()) return fail(kTooShort);
  char sep = text[c.i];
  if (sep != 'T' && sep != 't' && sep != ' ') return fail(kInvalid);
  ++c.i;
  if (!c.digits(2, hour) || !c.lit(':') || !c.digits(2, minute) || !c.lit(':') ||
      !c.digits(2, second))
    return fail(c.err);
  uint32_t nanos = 0;
  if (c.i < text.size() && text[c.i] == '.') {
    ++c.i;
    int n = 0;
    while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9') {
      // Digits past the ninth are dropped, not rounded; shorter fractions are scaled up below, so
      // ".5" becomes 500000000.
      if (n < 9) nanos = nanos * 10 + static_cast<uint32_t>(text[c.i] - '0');
      ++n;
      ++c.i;
    }
    if (n == 0) return fail(c.i >= text.size() ? kTooShort : kInvalid);
    for (int k = n; k < 9; ++k) nanos *= 10;
  }
  if (c.i >= text.size()) return fail(kTooShort);
  int offset = 0;
  char o = text[c.i];
  if (o == 'Z' || o == 'z') {
    ++c.i;
  } else if (o == '+' || o == '-') {
    ++c.i;
    unsigned oh, om;
    if (!c.digits(2, oh) || !c.lit(':') || !c.digits(2, om)) return fail(c.err);
    if (oh > 23 || om > 59) return fail(kOutOfRange);
    offset = static_cast<int>(oh * 3600 + om * 60) * (o == '-' ? -1 : 1);
  } else if (text.size() - c.i >= 3 && (text[c.i] | 0x20) == 'u' && (text[c.i + 1] | 0x20) == 't' &&
             (text[c.i + 2] | 0x20) == 'c') {
    c.i += 3;
  } else {
    return fail(kInvalid);
  }
  while (c.i < text.size() && text[c.i] == ' ') ++c.i;
  if (c.i < text.size()) return fail(kTooLong);

  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must precede the kDays lookup, which month 0 or 13 would overrun. Second 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return fail(kOutOfRange);
  unsigned mdays = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day > mdays) return fail(kOutOfRange);
  int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // Local time minus offset is UTC: 10:00+02:00 becomes 08:00Z.
  return Instant{secs - offset, nanos};
}

uint64_t millis_between(Instant a, Instant b) {
  // Nanoseconds since the epoch can exceed 64 bits within the four-digit years, hence 128.
  __int128 na = static_cast<__int128>(a.secs) * 1'000'000'000 + a.nanos;
  __int128 nb = static_cast<__int128>(b.secs) * 1'000'000'000 + b.nanos;
  if (nb <= na) return 0;
  return static_cast<uint64_t>((nb - na) / 1'000'000);
}

}  // namespace ombr
