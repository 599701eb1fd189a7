#include "jobs/due.h"

#include <variant>

namespace ombr {

namespace {

// Whole seconds from `from` to `to`, truncated toward zero (negative when `from`
// lies later).
__int128 whole_seconds_between(Instant from, Instant to) {
  __int128 ns = (__int128(to.secs) - from.secs) * 1'000'000'000 + (int64_t(to.nanos) - from.nanos);
  return ns / 1'000'000'000;
}

bool same_date(const LocalTime& a, const LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// The local time of `now`, unless the job already ran on that local date (the
// last run's date taken with the offset in force at its own instant) or either
// instant cannot be converted.
std::optional<LocalTime> local_now_if_not_run_today(std::optional<Instant> last_run_at, Instant now,
                                                    Clock& clock) {
  auto local = clock.try_to_local(now);
  if (!local) return std::nullopt;
  if (last_run_at) {
    auto last = clock.try_to_local(*last_run_at);
    if (!last || same_date(*last, *local)) return std::nullopt;
  }
  return local;
}

}  // namespace

bool schedule_is_due(const JobSchedule& schedule, std::optional<Instant> last_run_at, Instant now,
                     Clock& clock) {
  if (const auto* interval = std::get_if<ScheduleInterval>(&schedule)) {
    if (!last_run_at) return true;
    return whole_seconds_between(*last_run_at, now) / 3600 >= __int128(interval->hours);
  }
  if (const auto* daily = std::get_if<ScheduleDaily>(&schedule)) {
    auto local = local_now_if_not_run_today(last_run_at, now, clock);
    return local && local->hour == daily->hour && local->minute == daily->minute;
  }
  if (const auto* weekly = std::get_if<ScheduleWeekly>(&schedule)) {
    auto local = local_now_if_not_run_today(last_run_at, now, clock);
    return local && local->weekday == weekly->weekday && local->hour == weekly->hour &&
           local->minute == weekly->minute;
  }
  return false;  // Manual: only run_job_now runs it
}

}  // namespace ombr
