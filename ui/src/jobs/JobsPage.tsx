// The jobs page in place of the chat: the job list (or the editor on one job)
// and the run history. The jobs and runs live in the core; the page reads them
// when it opens and follows finished runs through `job-run-done`.
import { useEffect, useState } from "react";
import { errorText, invoke, listen } from "../bridge";
import { preloadMarkdown } from "../chat/LazyMarkdown";
import { newJob, orderedJob } from "./editor";
import { JobEditor } from "./JobEditor";
import { addRun, clearedRuns, isJobRun, mergeReadRuns, upsertJob, type JobsPageInputs } from "./page";
import { RunHistory } from "./RunHistory";
import { isStale, nextRunText, relativeTimeText, scheduleLabel } from "./time";
import type { JobRun, ScheduledJob } from "./types";
import "./jobs.css";

export type JobsPageProps = JobsPageInputs & {
  onClose: () => void;
  // Before a run: null when it may start, else why not (the allowed folders
  // shown are not in force in the core).
  beforeRun?: () => Promise<string | null>;
};

export function JobsPage({ onClose, beforeRun, ...inputs }: JobsPageProps) {
  const [tab, setTab] = useState<"jobs" | "history">("jobs");
  const [jobs, setJobs] = useState<ScheduledJob[]>([]);
  const [runs, setRuns] = useState<JobRun[]>([]);
  const [editing, setEditing] = useState<ScheduledJob | null>(null);
  const [running, setRunning] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState("");
  const [error, setError] = useState("");

  const readJobs = () =>
    invoke<ScheduledJob[]>("get_jobs").then(
      (j) => Array.isArray(j) && setJobs(j),
      () => {},
    );

  useEffect(() => {
    let gone = false;
    let off: (() => void) | undefined;
    // the run outputs are Markdown: the renderer is fetched while the lists load
    preloadMarkdown();
    void readJobs();
    invoke<JobRun[]>("get_job_runs", { jobId: null }).then(
      (r) => !gone && Array.isArray(r) && setRuns((arrived) => mergeReadRuns(arrived, r)),
      () => {},
    );
    void listen<unknown>("job-run-done", ({ payload }) => {
      if (!isJobRun(payload)) return;
      setRuns((r) => addRun(r, payload));
      setRunning((s) => without(s, payload.job_id));
      void readJobs();
    }).then((u) => (gone ? u() : (off = u)));
    return () => {
      gone = true;
      off?.();
    };
    // once per opening
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The save path of the editor and of the enabled switch.
  const save = async (job: ScheduledJob): Promise<boolean> => {
    try {
      await invoke("save_job", { job });
    } catch (e) {
      setError(errorText(e));
      return false;
    }
    setJobs((list) => upsertJob(list, job));
    setEditing(null);
    return true;
  };

  const runNow = async (id: string) => {
    setRunning((s) => new Set(s).add(id));
    setError("");
    try {
      const refused = beforeRun ? await beforeRun() : null;
      if (refused !== null) throw `The allowed folders could not be put in force: ${refused}`;
      await invoke("run_job_now", { id });
    } catch (e) {
      setError(errorText(e));
      setRunning((s) => without(s, id));
    }
  };

  const remove = async (id: string) => {
    try {
      await invoke("delete_job", { id });
    } catch {
      return;
    }
    setJobs((list) => list.filter((j) => j.id !== id));
  };

  const clear = async () => {
    try {
      await invoke("clear_job_runs", { jobId: filter === "" ? null : filter });
    } catch {
      return;
    }
    setRuns((r) => clearedRuns(r, filter));
  };

  const now = Date.now();
  return (
    <section className="jobs-page" aria-label="Scheduled Jobs">
      <header className="jobs-head">
        <button type="button" className="tool-button" title="Back to chat" onClick={onClose}>
          ← Chat
        </button>
        <h1 className="jobs-title">
          Scheduled Jobs
          {running.size > 0 && <span className="jobs-running"> · {running.size} running…</span>}
        </h1>
        <span className="spacer" />
        <div className="jobs-tabs" role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={tab === "jobs"}
            className={tab === "jobs" ? "jobs-tab current" : "jobs-tab"}
            onClick={() => setTab("jobs")}
          >
            Scheduled Jobs{jobs.length > 0 && <span className="count-chip">{jobs.length}</span>}
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={tab === "history"}
            className={tab === "history" ? "jobs-tab current" : "jobs-tab"}
            onClick={() => setTab("history")}
          >
            Run History{runs.length > 0 && <span className="count-chip">{runs.length}</span>}
          </button>
        </div>
      </header>
      <div className="jobs-body">
        {tab === "jobs" && editing && (
          <JobEditor key={editing.id} job={editing} inputs={inputs} onCancel={() => setEditing(null)} onSave={save} />
        )}
        {tab === "jobs" && !editing && (
          <div className="job-list">
            {jobs.length === 0 && <p className="jobs-empty">No scheduled jobs yet. Create one to run prompts automatically.</p>}
            {jobs.map((job) => (
              <div key={job.id} className="job-row">
                <input
                  type="checkbox"
                  aria-label={`Enabled: ${job.name}`}
                  checked={job.enabled}
                  onChange={() => void save(orderedJob({ ...job, enabled: !job.enabled }))}
                />
                <div className="job-main">
                  <div className="job-name">{job.name}</div>
                  <div className="job-meta">
                    <span className="schedule-pill">{scheduleLabel(job.schedule)}</span>
                    {job.profile_name !== null && <span className="job-profile-chip">{job.profile_name}</span>}
                    <span className="job-last">
                      {job.last_run_at === null ? "Never run" : `Last run ${relativeTimeText(job.last_run_at, now)}`}
                    </span>
                    <span className="job-next">{nextRunText(job, now)}</span>
                    {isStale(job, now) && (
                      <span className="stale-mark" title="Profile may have changed. Edit job to refresh snapshot.">
                        ⚠ stale
                      </span>
                    )}
                  </div>
                </div>
                <button type="button" className="tool-button" onClick={() => setEditing(job)}>
                  Edit
                </button>
                <button
                  type="button"
                  className="tool-button run-button"
                  disabled={running.has(job.id)}
                  onClick={() => void runNow(job.id)}
                >
                  {running.has(job.id) ? "…" : "▶ Run"}
                </button>
                <button type="button" className="icon-button delete-button" aria-label={`Delete ${job.name}`} onClick={() => void remove(job.id)}>
                  ✕
                </button>
              </div>
            ))}
            {error !== "" && <p className="jobs-error">{error}</p>}
            <button type="button" className="new-job-button" onClick={() => setEditing(newJob(inputs.activeProfile))}>
              + New Job
            </button>
            <p className="jobs-note">Jobs run while this app is open.</p>
          </div>
        )}
        {tab === "history" && (
          <RunHistory jobs={jobs} runs={runs} filter={filter} onFilter={setFilter} onClear={() => void clear()} />
        )}
      </div>
    </section>
  );
}

function without(s: Set<string>, id: string): Set<string> {
  if (!s.has(id)) return s;
  const n = new Set(s);
  n.delete(id);
  return n;
}
