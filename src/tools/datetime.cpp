/*
 * Turns one instant and its local time into a fixed text for a model. get_current_datetime picks
 * the source, the app's clock or the system's, and brings both to an Instant and a LocalTime.
 * format_current_datetime then builds all the forms from that pair, so they cannot disagree by a
 * second.
 */
#include "tools/datetime.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

#include "core/app.h"
#include "tools/builtin.h"

namespace ombr {

namespace {

constexpr const char* kWeekdays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

}  // namespace

std::string_view weekday_name(unsigned weekday) {
  // The modulo keeps the index inside the table: 7 gives Monday again.
  return kWeekdays[weekday % 7];
}

std::string_view month_name(unsigned month) {
  // Adding 11 instead of subtracting 1 avoids unsigned wrap at 0: month 1 gives index 0, 12 gives
  // 11, and 0 gives 11 (December).
  return kMonths[(month + 11) % 12];
}

// Years below 1000 still get four digits, as strftime's %Y does not promise.
std::string year_text(int y) {
  // The sign is set apart so that it does not use up one of the four digits: -5 becomes "-0005".
  return y < 0 ? fmt::format("-{:04}", -y) : fmt::format("{:04}", y);
}

std::string format_current_datetime(Instant now, const LocalTime& t) {
  std::string_view weekday = weekday_name(t.weekday);
  std::string_view month = month_name(t.month);
  int off = t.utc_offset_secs;
  char sign = off < 0 ? '-' : '+';
  int abs_off = std::abs(off);
  // Working on the absolute value keeps the sign for offsets under an hour: -1800 gives "-0030",
  // and 19800 gives "+0530".
  std::string offset = fmt::format("{}{:02}{:02}", sign, abs_off / 3600, (abs_off % 3600) / 60);
  std::string year = year_text(t.year);

  std::string human = fmt::format("{}, {:02} {} {} at {:02}:{:02}:{:02}", weekday, t.day, month,
                                  year, t.hour, t.minute, t.second);
  std::string iso = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}{}", year, t.month, t.day, t.hour,
                                t.minute, t.second, offset);
  // No colons, which some file systems refuse, and no seconds, so two readings within one minute
  // give the same text.
  std::string file =
      fmt::format("{}-{:02}-{:02}_{:02}-{:02}", year, t.month, t.day, t.hour, t.minute);
  return fmt::format(
      "Current date and time:\n- Human readable: {}\n- ISO 8601: {}\n- Filename-safe: {}\n- Day: "
      "{}\n"
      "- Unix timestamp: {}",
      human, iso, file, weekday, now.secs);
}

std::string get_current_datetime(const json::Value&, const ToolContext& ctx) {
  if (ctx.app) {
    Clock& clock = ctx.app->clock;
    Instant now = clock.now_utc();
    return format_current_datetime(now, clock.to_local(now));
  }
  // Without a run's clock (a tool called on its own): the process's time zone.
  time_t secs = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  // struct tm counts years from 1900, months from 0 and weekdays from Sunday, so Sunday (0)
  // becomes 6 and Monday (1) becomes 0.
  LocalTime local{tm.tm_year + 1900,
                  unsigned(tm.tm_mon + 1),
                  unsigned(tm.tm_mday),
                  unsigned(tm.tm_hour),
                  unsigned(tm.tm_min),
                  unsigned(tm.tm_sec),
                  unsigned((tm.tm_wday + 6) % 7),
                  int(tm.tm_gmtoff)};
  return format_current_datetime(Instant{int64_t(secs), 0}, local);
}

}  // namespace ombr
