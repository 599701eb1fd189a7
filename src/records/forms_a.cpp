/*
 * Instantiates the JSON readers and writers for basic values and for the auth, schedule and job
 * types, because forms.h declares those templates without their bodies.
 */
#include "records/forms_impl.h"

namespace ombr::rec {

OMBR_INSTANTIATE(std::string)
OMBR_INSTANTIATE(json::Value)
OMBR_INSTANTIATE_ONE(bool)
OMBR_INSTANTIATE(uint64_t)
OMBR_INSTANTIATE(int64_t)
OMBR_INSTANTIATE(double)
OMBR_INSTANTIATE(Instant)
OMBR_INSTANTIATE(std::optional<std::string>)
OMBR_INSTANTIATE(AuthConfig)
OMBR_INSTANTIATE(JobSchedule)
OMBR_INSTANTIATE(JobStep)
OMBR_INSTANTIATE(JobOpenAPISpec)
OMBR_INSTANTIATE(JobMCPServer)
OMBR_INSTANTIATE(JobProfileContext)
OMBR_INSTANTIATE(ScheduledJob)

}  // namespace ombr::rec
