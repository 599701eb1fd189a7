#pragma once
// The job and run-history commands of the page.
namespace ombr {

class Dispatcher;

// Registers get_jobs, save_job, delete_job, get_job_runs and clear_job_runs.
void register_job_commands(Dispatcher& d);

}  // namespace ombr
