/*
 * Emits the write, from_text and from_value definitions for the model-server wire records, event
 * payloads and command replies, and for a std::vector of each, so that callers can link to them
 * without seeing the template bodies.
 */
#include "records/forms_impl.h"

namespace ombr::rec {

OMBR_INSTANTIATE(WireToolFunction)
OMBR_INSTANTIATE(WireToolCall)
OMBR_INSTANTIATE(ChatOptions)
OMBR_INSTANTIATE(ChatMessage)
OMBR_INSTANTIATE(ChatRequest)
OMBR_INSTANTIATE(ChunkMessage)
OMBR_INSTANTIATE(ChatChunk)
OMBR_INSTANTIATE(ModelEntry)
OMBR_INSTANTIATE(TagsResponse)
OMBR_INSTANTIATE(DeltaPayload)
OMBR_INSTANTIATE(ToolCallPayload)
OMBR_INSTANTIATE(ToolResultPayload)
OMBR_INSTANTIATE(DonePayload)
OMBR_INSTANTIATE(LeftOutTool)
OMBR_INSTANTIATE(StepStartPayload)
OMBR_INSTANTIATE(StepDonePayload)
OMBR_INSTANTIATE(RunDonePayload)
OMBR_INSTANTIATE(McpToolEntry)
OMBR_INSTANTIATE(McpServerStatus)
OMBR_INSTANTIATE(OpenApiToolEntry)
OMBR_INSTANTIATE(OpenApiSpecSummary)
OMBR_INSTANTIATE(OAuthTokens)

}  // namespace ombr::rec
