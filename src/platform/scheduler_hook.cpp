#include "platform/shell.h"

namespace ombr::shell {

// The job scheduler runs for the life of the process on a thread of its own,
// started by the setup hook before the tray exists. The jobs subsystem's loop
// is started here (detached, never joined) once it provides one.
void start_job_scheduler(App& app) {
  (void)app;
}

}  // namespace ombr::shell
