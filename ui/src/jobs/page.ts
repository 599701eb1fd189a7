// The jobs page's list rules: runs arriving by event, saved jobs, cleared runs,
// and what the page takes from the settings.
import { activeProfile } from "../settings/settings";
import type { Profile, UiSettings } from "../settings/types";
import type { EditorInputs } from "./editor";
import type { JobRun, ScheduledJob } from "./types";

// A finished run goes first, unless it is listed already.
export function addRun(runs: JobRun[], run: JobRun): JobRun[] {
  return runs.some((r) => r.id === run.id) ? runs : [run, ...runs];
}

// The history read from the core, with the runs that arrived by event while the
// read was on its way kept in front when the reply does not hold them.
export function mergeReadRuns(arrived: JobRun[], read: JobRun[]): JobRun[] {
  return [...arrived.filter((r) => !read.some((x) => x.id === r.id)), ...read];
}

// A saved job replaces the one with its id, or joins the end of the list.
export function upsertJob(jobs: ScheduledJob[], job: ScheduledJob): ScheduledJob[] {
  return jobs.some((j) => j.id === job.id) ? jobs.map((j) => (j.id === job.id ? job : j)) : [...jobs, job];
}

export const shownRuns = (runs: JobRun[], filter: string) => (filter === "" ? runs : runs.filter((r) => r.job_id === filter));

// After "Clear": the filtered job's runs gone, or all of them without a filter.
export const clearedRuns = (runs: JobRun[], filter: string) => (filter === "" ? [] : runs.filter((r) => r.job_id !== filter));

export type JobsPageInputs = EditorInputs & { activeProfile: Profile | undefined };

// What the root view hands the page from the settings.
export function jobsPageInputs(s: UiSettings): JobsPageInputs {
  return {
    models: s.models,
    profiles: s.profiles,
    activeProfile: activeProfile(s),
    openapiSpecs: s.toolRegistry.openapiSpecs,
    mcpServers: s.toolRegistry.mcpServers,
    enabledTools: s.enabledTools ?? {},
    allowedDirs: s.allowedDirs ?? [],
  };
}

// Whether a value from the core reads as a run (the event's payload is not trusted blindly).
export function isJobRun(v: unknown): v is JobRun {
  if (typeof v !== "object" || v === null) return false;
  const r = v as Record<string, unknown>;
  return typeof r.id === "string" && typeof r.job_id === "string" && Array.isArray(r.trace);
}
