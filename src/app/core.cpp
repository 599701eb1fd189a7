#include "app/core.h"

#include "core/file_commands.h"
#include "core/seal_commands.h"
#include "core/tray_tooltip.h"
#include "engine/commands.h"
#include "engine/dispatch.h"
#include "jobs/job_commands.h"
#include "jobs/job_files.h"
#include "jobs/scheduler.h"
#include "mcp/calls.h"
#include "mcp/commands.h"
#include "mcp/connect.h"
#include "openapi/call.h"
#include "openapi/commands.h"
#include "openapi/spec.h"
#include "records/sealer.h"
#include "tools/document_commands.h"

namespace ombr {

namespace {

MainLoop& pick_loop(CoreOptions& options, std::unique_ptr<HeadlessMainLoop>& own) {
  if (options.main_loop) return *options.main_loop;
  own = std::make_unique<HeadlessMainLoop>();
  return *own;
}

// A job run with a settings snapshot parses the snapshot's services and starts
// the snapshot's servers itself, for that run alone.
JobConnectors snapshot_connectors() {
  JobConnectors jobs;
  jobs.parse_openapi = [](const std::string& title, const std::string& spec_json) {
    return parse_openapi_spec(title, spec_json);
  };
  jobs.connect_mcp = [](const McpServerConfig& config, App& app) {
    return mcp_connect_server(config, mcp_limits(app.limits), app.clock);
  };
  return jobs;
}

}  // namespace

Core::Core(CoreOptions options)
    : m_app{m_state,
            options.events ? *options.events : static_cast<EventSink&>(m_drop_events),
            options.clock ? *options.clock : system_clock(),
            pick_loop(options, m_own_loop),
            nullptr,
            options.opener,
            options.data_dir ? *options.data_dir : data_dir_path_from_env(),
            nullptr,
            options.limits},
      m_dispatcher(m_app) {
  // The order of the app's start: the data folder first (made, legacy copy),
  // then the key for stored secrets, the allowed folders, and the jobs.
  prepare_data_dir(m_app.data_dir);
  // One writer per data folder: a second process (or core) reads what is there
  // but writes nothing, and says why.
  if (auto lock = DataDirLock::acquire(m_app.data_dir)) {
    m_lock = std::move(*lock);
    tidy_data_dir(m_app.data_dir);
  } else {
    m_app.data_dir_busy = lock.error();
  }
  m_app.sealing_key =
      std::make_shared<SealingKey>(m_app.data_dir, options.keystore,
                                   [dir = m_app.data_dir] { return jobs_file_holds_sealed(dir); });
  m_state.allowed_dirs.set(load_allowed_dirs(m_app.data_dir));
  m_state.jobs.set(load_scheduled_jobs(m_app));
  if (options.tray) install_tray(m_app, options.tray);
  m_app.external = ExternalTools{.openapi = &m_openapi, .mcp = &m_mcp};
  m_app.job_connectors = snapshot_connectors();
  m_jobs = std::make_unique<JobRunner>(m_app);
  m_app.jobs = m_jobs.get();
  register_all_commands(m_dispatcher);
}

Core::~Core() {
  // Command threads use the app, the job runner among it, until they reply.
  m_dispatcher.close_and_wait();
  m_jobs.reset();
  m_app.jobs = nullptr;
}

void register_core_commands(Dispatcher& d) {
  register_job_commands(d);
  register_file_commands(d);
  register_seal_commands(d);
}

void register_all_commands(Dispatcher& d) {
  register_core_commands(d);
  register_document_commands(d);
  register_engine_commands(d);
  register_openapi_commands(d);
  register_mcp_commands(d);
}

}  // namespace ombr
