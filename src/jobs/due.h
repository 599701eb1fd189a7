#pragma once
// Whether a job's schedule makes it due at a scheduler tick. Interval schedules
// count whole hours since the last run; Daily and Weekly ones compare the local
// date, weekday, hour and minute (the system's time zone, through the clock) and
// never run twice on one local date.
#include <optional>

#include "core/services.h"
#include "json/datetime.h"
#include "records/types.h"

namespace ombr {

// An instant that cannot be turned into local time makes a Daily or Weekly
// schedule "not due"; nothing here fails.
bool schedule_is_due(const JobSchedule& schedule, std::optional<Instant> last_run_at, Instant now,
                     Clock& clock);

}  // namespace ombr
