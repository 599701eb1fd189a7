#pragma once
// A time limit as users read it in the core's texts ("within 30 s").
#include <chrono>
#include <string>

namespace ombr {

// "30 s", or "250 ms" when not whole seconds.
std::string duration_text(std::chrono::milliseconds d);

}  // namespace ombr
