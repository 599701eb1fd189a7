#include "jobs/scheduler.h"
#include "platform/shell.h"

namespace ombr::shell {

// The job scheduler runs for the life of the process on a thread of its own,
// started by the setup hook before the tray exists.
void start_job_scheduler(App& app) {
  ombr::start_job_scheduler(app);
}

}  // namespace ombr::shell
