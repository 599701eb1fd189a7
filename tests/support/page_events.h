#pragma once
// What the page makes of an event of the core: it listens for ten names and
// reads each payload as JSON. A payload it cannot read arrives as a bare text,
// one under an unknown name is never seen, and a key missing or of another type
// breaks the panel that shows it. Every recorded event in the tests is held
// to this.
#include <optional>
#include <string>
#include <string_view>

namespace ombr::test {

// Why the page would not get the event as meant: an unknown name, a payload
// that is not JSON (or not UTF-8), or one whose keys, their order or the types
// of their values differ from that event's record; nullopt when it is sound.
std::optional<std::string> page_event_problem(std::string_view name, std::string_view payload);

}  // namespace ombr::test
