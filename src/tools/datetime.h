#pragma once
// get_current_datetime: the current local date and time in the forms a model
// needs for notes, file names and schedules, all from one reading of the clock.
#include <string>
#include <string_view>

#include "core/services.h"
#include "json/value.h"

namespace ombr {

struct ToolContext;

// English names: weekday 0 = Monday .. 6 = Sunday, month 1 .. 12.
std::string_view weekday_name(unsigned weekday);
std::string_view month_name(unsigned month);
// The year with at least four digits (and its sign when negative).
std::string year_text(int year);

// The six-line text for one instant and its local time (English names, whatever
// the user's language settings).
std::string format_current_datetime(Instant now, const LocalTime& local);
// The built-in tool: reads the run's clock (the system clock without one).
std::string get_current_datetime(const json::Value& args, const ToolContext& ctx);

}  // namespace ombr
