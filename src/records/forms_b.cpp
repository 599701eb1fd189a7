/*
 * Instantiates the same templates for run, tool and command-argument types; a type used through
 * forms.h but instantiated nowhere fails at link time.
 */
#include "records/forms_impl.h"

namespace ombr::rec {

OMBR_INSTANTIATE(RunStatus)
OMBR_INSTANTIATE(TraceToolCall)
OMBR_INSTANTIATE(TraceStep)
OMBR_INSTANTIATE(JobRun)
OMBR_INSTANTIATE(ToolFunction)
OMBR_INSTANTIATE(ToolSchema)
OMBR_INSTANTIATE(SendMessageArgs)
OMBR_INSTANTIATE(AddMCPServerArgs)
OMBR_INSTANTIATE(SyncMCPInput)
OMBR_INSTANTIATE(RegisterSpecArgs)
OMBR_INSTANTIATE(SyncOpenAPIInput)
OMBR_INSTANTIATE(OAuth2AuthorizeArgs)

}  // namespace ombr::rec
