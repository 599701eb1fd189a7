#pragma once
// The trace of a job run: one step per assistant message of the run's
// conversation, with its text and its tool calls, each call matched by position
// to the tool message that follows.
#include <vector>

#include "records/types.h"

namespace ombr {

std::vector<TraceStep> build_run_trace(const std::vector<ChatMessage>& conversation);

}  // namespace ombr
