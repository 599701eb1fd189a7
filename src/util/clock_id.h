#pragma once
// Identifiers of records the core creates (registered services, added servers,
// job runs), shaped like a version-4 UUID but computed from the clock's
// sub-second nanoseconds alone: no random source, no counter.
#include <cstdint>
#include <string>

namespace ombr {

// The identifier of a sub-second value n (0 ..= 999'999'999).
std::string clock_id_from_nanos(uint32_t n);

// The identifier of the system clock's current sub-second part (0 before 1970).
std::string new_clock_id();

}  // namespace ombr
