#pragma once
// The job and run-history commands of the page.
namespace ombr {

class Dispatcher;

// Registers get_jobs, save_job, delete_job, get_job_runs, clear_job_runs and
// run_job_now (asynchronous; runs through the app's JobRunner).
void register_job_commands(Dispatcher& d);

}  // namespace ombr
