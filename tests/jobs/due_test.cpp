// The due check of each kind of schedule, in two time zones with their
// daylight-saving days, on an injected clock whose local time follows the
// system's zone rules.
#include "jobs/due.h"

#include <gtest/gtest.h>

#include <limits>

#include "jobs/fixture.h"

namespace ombr {
namespace {

using test::at;

struct Case {
  const char* what;
  JobSchedule schedule;
  const char* last;  // nullptr: never ran
  const char* now;
  bool due;
};

void run_cases(const char* tz, const std::vector<Case>& cases) {
  test::ScopedTz zone(tz);
  test::FakeClock clock;
  for (const Case& c : cases) {
    std::optional<Instant> last;
    if (c.last) last = at(c.last);
    EXPECT_EQ(schedule_is_due(c.schedule, last, at(c.now), clock), c.due) << tz << ": " << c.what;
  }
}

// Cases that hold in any zone: Interval counts whole hours of elapsed time.
std::vector<Case> interval_cases() {
  return {
      {"4 h: 3:59:59.9 after", ScheduleInterval{4}, "2026-06-10T06:00:00Z",
       "2026-06-10T09:59:59.9Z", false},
      {"4 h: 4:00 after", ScheduleInterval{4}, "2026-06-10T06:00:00Z", "2026-06-10T10:00:00Z",
       true},
      {"4 h: never ran", ScheduleInterval{4}, nullptr, "2026-06-10T10:00:00Z", true},
      {"0 h: last run in the past", ScheduleInterval{0}, "2026-06-10T06:00:00Z",
       "2026-06-10T06:00:30Z", true},
      {"0 h: last run 59 min ahead", ScheduleInterval{0}, "2026-06-10T06:59:00Z",
       "2026-06-10T06:00:00Z", true},
      {"0 h: last run 2 h ahead", ScheduleInterval{0}, "2026-06-10T08:00:00Z",
       "2026-06-10T06:00:00Z", false},
      {"1 h: last run 30 min ahead", ScheduleInterval{1}, "2026-06-10T06:30:00Z",
       "2026-06-10T06:00:00Z", false},
      {"1 h: 59 min past that run", ScheduleInterval{1}, "2026-06-10T06:30:00Z",
       "2026-06-10T07:29:00Z", false},
      {"1 h: an hour past that run", ScheduleInterval{1}, "2026-06-10T06:30:00Z",
       "2026-06-10T07:30:00Z", true},
      {"Manual", ScheduleManual{}, nullptr, "2026-06-10T07:30:00Z", false},
  };
}

TEST(DueCheck, EuropeBerlin) {
  auto cases = interval_cases();
  std::vector<Case> local = {
      // Summer time, UTC+2. 2026-06-08 is a Monday.
      {"Daily 09:00 at 09:00:10", ScheduleDaily{9, 0}, "2026-06-09T09:00:10+02:00",
       "2026-06-10T09:00:10+02:00", true},
      {"Daily 09:00 at 09:00:40", ScheduleDaily{9, 0}, "2026-06-09T09:00:10+02:00",
       "2026-06-10T09:00:40+02:00", true},
      {"Daily 09:00 at 08:59:40", ScheduleDaily{9, 0}, "2026-06-09T09:00:10+02:00",
       "2026-06-10T08:59:40+02:00", false},
      {"Daily 09:00 at 09:01:10", ScheduleDaily{9, 0}, "2026-06-09T09:00:10+02:00",
       "2026-06-10T09:01:10+02:00", false},
      {"Daily 09:00 never ran", ScheduleDaily{9, 0}, nullptr, "2026-06-10T09:00:10+02:00", true},
      {"Daily 09:00 after a run at 08:00 that day", ScheduleDaily{9, 0},
       "2026-06-10T08:00:00+02:00", "2026-06-10T09:00:10+02:00", false},
      {"Daily 09:00 the day after that run", ScheduleDaily{9, 0}, "2026-06-10T08:00:00+02:00",
       "2026-06-11T09:00:10+02:00", true},
      {"Daily 00:00 after 23:59 the day before", ScheduleDaily{0, 0}, "2026-06-09T23:59:00+02:00",
       "2026-06-10T00:00:10+02:00", true},
      {"Weekly 0 on a Monday", ScheduleWeekly{0, 9, 0}, nullptr, "2026-06-08T09:00:10+02:00", true},
      {"Weekly 0 on a Tuesday", ScheduleWeekly{0, 9, 0}, nullptr, "2026-06-09T09:00:10+02:00",
       false},
      {"Weekly 6 on a Sunday", ScheduleWeekly{6, 9, 0}, nullptr, "2026-06-14T09:00:10+02:00", true},
      {"Weekly 6 on a Saturday", ScheduleWeekly{6, 9, 0}, nullptr, "2026-06-13T09:00:10+02:00",
       false},
      {"Weekly 0 ran that Monday", ScheduleWeekly{0, 9, 0}, "2026-06-08T09:00:10+02:00",
       "2026-06-08T09:00:40+02:00", false},
      // 2026-10-25: 03:00 summer time goes back to 02:00 (UTC+1).
      {"Daily 02:30 at the first 02:30", ScheduleDaily{2, 30}, "2026-10-24T02:30:10+02:00",
       "2026-10-25T02:30:10+02:00", true},
      {"Daily 02:30 at the repeated 02:30", ScheduleDaily{2, 30}, "2026-10-25T02:30:10+02:00",
       "2026-10-25T02:30:10+01:00", false},
      // The last run's date is taken with its own offset: 00:30 summer time on
      // the 25th is today, though the winter offset would put it on the 24th.
      {"Daily 09:00 after a run at 00:30 before the change", ScheduleDaily{9, 0},
       "2026-10-25T00:30:00+02:00", "2026-10-25T09:00:10+01:00", false},
      // 2026-03-29: 02:00 winter time jumps to 03:00. 23:30 winter time on the
      // 28th is the day before, though the summer offset would make it the 29th.
      {"Daily 09:00 after 23:30 the evening before the change", ScheduleDaily{9, 0},
       "2026-03-28T23:30:00+01:00", "2026-03-29T09:00:10+02:00", true},
  };
  cases.insert(cases.end(), local.begin(), local.end());
  run_cases("Europe/Berlin", cases);
}

TEST(DueCheck, AmericaNewYork) {
  auto cases = interval_cases();
  std::vector<Case> local = {
      // Summer time, UTC-4.
      {"Daily 09:00 at 09:00:10", ScheduleDaily{9, 0}, "2026-06-09T09:00:10-04:00",
       "2026-06-10T09:00:10-04:00", true},
      {"Daily 09:00 at 09:00:40", ScheduleDaily{9, 0}, "2026-06-09T09:00:10-04:00",
       "2026-06-10T09:00:40-04:00", true},
      {"Daily 09:00 at 08:59:40", ScheduleDaily{9, 0}, "2026-06-09T09:00:10-04:00",
       "2026-06-10T08:59:40-04:00", false},
      {"Daily 09:00 at 09:01:10", ScheduleDaily{9, 0}, "2026-06-09T09:00:10-04:00",
       "2026-06-10T09:01:10-04:00", false},
      {"Daily 09:00 after a run at 08:00 that day", ScheduleDaily{9, 0},
       "2026-06-10T08:00:00-04:00", "2026-06-10T09:00:10-04:00", false},
      {"Daily 00:00 after 23:59 the day before", ScheduleDaily{0, 0}, "2026-06-09T23:59:00-04:00",
       "2026-06-10T00:00:10-04:00", true},
      {"Weekly 0 on a Monday", ScheduleWeekly{0, 9, 0}, nullptr, "2026-06-08T09:00:10-04:00", true},
      {"Weekly 0 on a Sunday", ScheduleWeekly{0, 9, 0}, nullptr, "2026-06-14T09:00:10-04:00",
       false},
      {"Weekly 6 on a Sunday", ScheduleWeekly{6, 9, 0}, nullptr, "2026-06-14T09:00:10-04:00", true},
      // 2026-11-01: 02:00 summer time goes back to 01:00 (UTC-5).
      {"Daily 01:30 at the first 01:30", ScheduleDaily{1, 30}, "2026-10-31T01:30:10-04:00",
       "2026-11-01T01:30:10-04:00", true},
      {"Daily 01:30 at the repeated 01:30", ScheduleDaily{1, 30}, "2026-11-01T01:30:10-04:00",
       "2026-11-01T01:30:10-05:00", false},
      {"Daily 09:00 after a run at 23:30 the evening before the change", ScheduleDaily{9, 0},
       "2026-10-31T23:30:00-04:00", "2026-11-01T09:00:10-05:00", true},
  };
  cases.insert(cases.end(), local.begin(), local.end());
  run_cases("America/New_York", cases);
}

// How many 30-second ticks of one local day find the schedule due (ticks at
// :10 and :40 of every minute), the job having last run the day before.
int due_ticks_on(const char* day_start, const char* day_end, const JobSchedule& schedule,
                 Clock& clock) {
  Instant from = at(day_start), to = at(day_end);
  Instant last{from.secs - 86'400, 0};
  int due = 0;
  for (Instant t{from.secs + 10, 0}; t < to; t.secs += 30)
    due += schedule_is_due(schedule, last, t, clock);
  return due;
}

TEST(DueCheck, SkippedLocalTimeIsNeverDueThatDay) {
  test::FakeClock clock;
  {
    test::ScopedTz zone("Europe/Berlin");
    // 2026-03-29 has no 02:30; the next day has one, seen at two ticks.
    EXPECT_EQ(due_ticks_on("2026-03-29T00:00:00+01:00", "2026-03-30T00:00:00+02:00",
                           ScheduleDaily{2, 30}, clock),
              0);
    EXPECT_EQ(due_ticks_on("2026-03-30T00:00:00+02:00", "2026-03-31T00:00:00+02:00",
                           ScheduleDaily{2, 30}, clock),
              2);
  }
  {
    test::ScopedTz zone("America/New_York");
    EXPECT_EQ(due_ticks_on("2026-03-08T00:00:00-05:00", "2026-03-09T00:00:00-04:00",
                           ScheduleDaily{2, 30}, clock),
              0);
  }
}

TEST(DueCheck, OutOfRangeValuesAreNeverDue) {
  test::ScopedTz zone("Europe/Berlin");
  test::FakeClock clock;
  Instant monday = at("2026-06-08T00:00:00+02:00");
  for (const JobSchedule& s :
       {JobSchedule(ScheduleWeekly{7, 9, 0}), JobSchedule(ScheduleWeekly{0, 24, 0}),
        JobSchedule(ScheduleWeekly{0, 9, 60}), JobSchedule(ScheduleDaily{24, 0}),
        JobSchedule(ScheduleDaily{9, 60})}) {
    int due = 0;
    for (Instant t{monday.secs + 10, 0}; t.secs < monday.secs + 7 * 86'400; t.secs += 30)
      due += schedule_is_due(s, std::nullopt, t, clock);
    EXPECT_EQ(due, 0) << rec::to_compact(s);
  }
}

TEST(DueCheck, InstantsWithoutALocalTimeAreNotDue) {
  test::ScopedTz zone("Europe/Berlin");
  test::FakeClock clock;
  // Far beyond any year the zone rules (or a struct tm) can hold.
  Instant far{std::numeric_limits<int64_t>::max() / 2, 0};
  Instant now = at("2026-06-10T09:00:10+02:00");
  EXPECT_FALSE(schedule_is_due(ScheduleDaily{9, 0}, std::nullopt, far, clock));
  EXPECT_FALSE(schedule_is_due(ScheduleWeekly{2, 9, 0}, std::nullopt, far, clock));
  EXPECT_FALSE(schedule_is_due(ScheduleDaily{9, 0}, far, now, clock));
  // Interval needs no local time: a last run far ahead is simply not due yet.
  EXPECT_FALSE(schedule_is_due(ScheduleInterval{1}, far, now, clock));
  EXPECT_TRUE(schedule_is_due(ScheduleInterval{1},
                              Instant{std::numeric_limits<int64_t>::min() / 2, 0}, now, clock));
}

}  // namespace
}  // namespace ombr
