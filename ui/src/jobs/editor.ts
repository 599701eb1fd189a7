// The job editor's rules: a new job, the tool connections a job runs with and
// the settings snapshot frozen into it, the schedule and step edits, the step
// prompt, and the record handed to save_job. Pure functions; JobEditor.tsx
// holds the state.
import { DEFAULT_HOST, profileConnections, switchedOffMcpTools } from "../settings/settings";
import type { McpServerEntry, OpenApiSpecEntry, Profile } from "../settings/types";
import { ellipsized } from "./report";
import type { JobMCPServer, JobOpenAPISpec, JobProfileContext, JobSchedule, JobStep, ScheduledJob } from "./types";

export const JOB_BUILTIN_TOOLS: { name: string; label: string; icon: string }[] = [
  { name: "list_files", label: "List Files", icon: "📁" },
  { name: "read_file", label: "Read File", icon: "📄" },
  { name: "write_file", label: "Write File", icon: "✏️" },
  { name: "search_files", label: "Search Files", icon: "🔎" },
  { name: "search_in_files", label: "Search In Files", icon: "🔍" },
  { name: "get_file_info", label: "Get File Info", icon: "ℹ️" },
  { name: "list_directory_tree", label: "Directory Tree", icon: "🌳" },
  { name: "create_directory", label: "Create Directory", icon: "📂" },
  { name: "move_file", label: "Move / Rename", icon: "↕️" },
  { name: "delete_file", label: "Delete File", icon: "🗑️" },
  { name: "find_old_files", label: "Find Old Files", icon: "🗂️" },
  { name: "web_search", label: "Web Search", icon: "🌐" },
  { name: "fetch_webpage", label: "Fetch Webpage", icon: "🔗" },
  { name: "get_current_datetime", label: "Get Date / Time", icon: "🕐" },
  { name: "compose_email", label: "Compose Email", icon: "✉️" },
];

export type EditorMode = "steps" | "freeform";

// Random base-36 digits, then the time in milliseconds in base 36.
export function newJobId(now = Date.now(), random = Math.random()): string {
  return random.toString(36).slice(2) + now.toString(36);
}

const isoNow = (now: number) => new Date(now).toISOString();
const onNames = (map: Record<string, boolean> | undefined) =>
  Object.keys(map ?? {}).filter((k) => map![k] !== false);
// An empty system prompt field is no system prompt: the core would take an
// empty text as the whole base of the run's prompt.
const promptOrNull = (p: Profile | undefined) => (p && typeof p.systemPrompt === "string" && p.systemPrompt !== "" ? p.systemPrompt : null);

export function newJob(profile: Profile | undefined, now = Date.now()): ScheduledJob {
  return {
    id: newJobId(now),
    name: "",
    enabled: true,
    schedule: { type: "Daily", hour: 9, minute: 0 },
    prompt: "",
    model: profile?.model ?? "",
    system_prompt: promptOrNull(profile),
    enabled_builtin_tools: profile ? onNames(profile.enabledTools) : ["web_search"],
    output_file: null,
    created_at: isoNow(now),
    last_run_at: null,
    profile_id: profile?.id ?? null,
    profile_name: profile?.name ?? null,
    profile_context: null,
    steps: [],
  };
}

// What the editor is handed besides the job.
export type EditorInputs = {
  models: string[];
  profiles: Profile[];
  openapiSpecs: OpenApiSpecEntry[];
  mcpServers: McpServerEntry[];
  enabledTools: Record<string, boolean>;
  allowedDirs: string[];
};

export type Selections = { specIds: string[]; serverIds: string[]; disabledMcpTools: string[] };

export function jobProfile(job: Pick<ScheduledJob, "profile_id">, profiles: Profile[]): Profile | undefined {
  return job.profile_id === null ? undefined : profiles.find((p) => p.id === job.profile_id);
}

// The selections from the profile: every available service and server (those
// the chat names under the same profile, settings.ts), the
// tools switched off in the servers' maps. On opening, a job's own snapshot
// gives the switched-off tools instead.
export function startSelections(
  p: Profile | undefined,
  inputs: Pick<EditorInputs, "openapiSpecs" | "mcpServers">,
  snapshot?: JobProfileContext | null,
): Selections {
  const { specs, servers } = profileConnections(p, inputs);
  return {
    specIds: specs.map((s) => s.id),
    serverIds: servers.map((s) => s.id),
    disabledMcpTools: snapshot ? [...snapshot.disabled_mcp_tools] : switchedOffMcpTools(servers),
  };
}

// The working copy when the editor opens, and its mode.
export function openJob(job: ScheduledJob, models: string[]): { job: ScheduledJob; mode: EditorMode } {
  const copy = { ...job, model: job.model === "" ? (models[0] ?? "") : job.model, steps: job.steps ?? [] };
  const mode: EditorMode = copy.steps.length > 0 ? "steps" : copy.prompt !== "" ? "freeform" : "steps";
  return { job: copy, mode };
}

// The job after "Tool connections" was set to profile p (none: "Global").
export function chooseConnections(job: ScheduledJob, p: Profile | undefined, global: Record<string, boolean>): ScheduledJob {
  return {
    ...job,
    profile_id: p?.id ?? null,
    profile_name: p?.name ?? null,
    model: p?.model ? p.model : job.model,
    system_prompt: promptOrNull(p),
    enabled_builtin_tools: onNames(p ? p.enabledTools : global),
  };
}

const KIND_DEFAULTS: Record<string, Partial<JobSchedule>> = {
  Daily: { hour: 9, minute: 0 },
  Interval: { hours: 4 },
  Weekly: { weekday: 0, hour: 9, minute: 0 },
  Manual: {},
};

// A new kind keeps the other fields and gets the ones it lacks with the values
// the editor shows for them.
export function changeScheduleKind(s: JobSchedule, type: string): JobSchedule {
  const next: JobSchedule = { ...s, type };
  for (const [k, v] of Object.entries(KIND_DEFAULTS[type] ?? {})) {
    const key = k as keyof JobSchedule;
    if (next[key] === undefined) (next as Record<string, unknown>)[key] = v;
  }
  return next;
}

const FIELD_RANGE: Record<string, [number, number]> = {
  hour: [0, 23],
  minute: [0, 59],
  hours: [1, Number.MAX_SAFE_INTEGER],
  weekday: [0, 6],
};

// A typed number merged into the schedule, kept within the field's range (an
// hour of 25 would make a job that never runs); a field left empty changes nothing.
export function editSchedule(s: JobSchedule, field: "hour" | "minute" | "hours" | "weekday", typed: number): JobSchedule {
  if (!Number.isFinite(typed)) return s;
  const [lo, hi] = FIELD_RANGE[field];
  return { ...s, [field]: Math.min(hi, Math.max(lo, Math.trunc(typed))) };
}

// --- steps

export const newStep = (now = Date.now()): JobStep => ({ id: newJobId(now), step_type: "text", instruction: "" });

export function moveStep(steps: JobStep[], i: number, by: -1 | 1): JobStep[] {
  const j = i + by;
  if (j < 0 || j >= steps.length) return steps;
  const out = [...steps];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

export function setStepType(step: JobStep, type: "text" | "tool"): JobStep {
  if (type === "tool") return { ...step, step_type: "tool" };
  const { tool_name: _n, tool_hint: _h, ...rest } = step;
  return { ...rest, step_type: "text" };
}

// Sets an optional text of a step; an emptied field removes the key.
export function setStepText(step: JobStep, key: "instruction" | "tool_hint" | "tool_name", text: string): JobStep {
  const { [key]: _old, ...rest } = step;
  return text === "" ? rest : { ...step, [key]: text };
}

// The distinct tool names of the tool steps, in step order.
export function stepToolNames(steps: JobStep[]): string[] {
  const names: string[] = [];
  for (const s of steps) if (s.step_type === "tool" && s.tool_name && !names.includes(s.tool_name)) names.push(s.tool_name);
  return names;
}

// The user message the core builds from the same steps, shown as a preview
// (the core writes the word "checkmark" where this has ✓).
export function compileStepsPrompt(steps: JobStep[]): string {
  if (steps.length === 0) return "";
  const n = steps.length;
  const lines = [
    `Execute the following ${n} step${n === 1 ? "" : "s"} IN ORDER. Do not skip any step.`,
    "After each step output: ✓ Step N complete: [one line summary]",
    "",
  ];
  steps.forEach((s, i) => {
    lines.push(`STEP ${i + 1} — ${(s.instruction ?? "").trim()}`);
    if (s.step_type === "tool") {
      if (s.tool_name !== undefined && s.tool_name !== null) lines.push(`Call tool: ${s.tool_name}`);
      const hint = (s.tool_hint ?? "").trim();
      if (hint !== "") lines.push(`Arguments hint: ${hint}`);
    }
    lines.push("");
  });
  return lines.join("\n").trimEnd();
}

// --- tool options of the step builder

export type JobToolOption = {
  name: string;
  label: string;
  description: string;
  category: "builtin" | "openapi" | "mcp";
  service?: string;
};

export type SpecSummary = { id: string; title: string; tools: { name: string; description: string }[] };
export type ServerStatus = { id: string; name: string; connected: boolean; tools: { name: string; description: string }[] };

export function jobToolOptions(summaries: SpecSummary[], statuses: ServerStatus[]): JobToolOption[] {
  return [
    ...JOB_BUILTIN_TOOLS.map((t): JobToolOption => ({ name: t.name, label: t.label, description: t.label, category: "builtin" })),
    ...summaries.flatMap((s) =>
      s.tools.map((t): JobToolOption => ({ name: t.name, label: t.name, description: t.description, category: "openapi", service: s.title })),
    ),
    ...statuses.flatMap((s) =>
      s.tools.map((t): JobToolOption => ({ name: t.name, label: t.name, description: t.description, category: "mcp", service: s.name })),
    ),
  ];
}

// One status per stored server: the core's when it lists tools, else one made
// from the server's tool switches.
export function serverStatuses(servers: McpServerEntry[], got: ServerStatus[]): ServerStatus[] {
  return servers.map((e) => {
    const s = got.find((x) => x.id === e.id);
    if (s && Array.isArray(s.tools) && s.tools.length > 0) return s;
    return {
      id: e.id,
      name: e.name,
      connected: false,
      tools: Object.keys(e.enabledTools ?? {}).map((name) => ({ name, description: "" })),
    };
  });
}

export type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

// The step builder's options from the core's replies; null when the services'
// tools could not be had (the earlier options then stay).
export async function loadToolOptions(
  invoke: Invoke,
  inputs: Pick<EditorInputs, "openapiSpecs" | "mcpServers">,
): Promise<JobToolOption[] | null> {
  const specs = inputs.openapiSpecs.filter((s) => s.enabled !== false);
  const summaries = specs.length > 0 ? invoke<SpecSummary[]>("get_spec_tools", { specs }) : Promise.resolve([]);
  const statuses = invoke<ServerStatus[]>("list_mcp_servers").then(
    (s) => (Array.isArray(s) ? s : []),
    () => [],
  );
  let got: SpecSummary[];
  try {
    const s = await summaries;
    got = Array.isArray(s) ? s : [];
  } catch {
    return null;
  }
  return jobToolOptions(got, serverStatuses(inputs.mcpServers, await statuses));
}

export type ToolGroup = { label: string; options: JobToolOption[] };

// The drop-down's options matching the search text, grouped in the order of
// each group's first option.
export function groupToolOptions(options: JobToolOption[], search: string): ToolGroup[] {
  const q = search.toLowerCase();
  const groups: ToolGroup[] = [];
  for (const o of options) {
    const hit = [o.name, o.service ?? "", o.description].some((t) => t.toLowerCase().includes(q));
    if (!hit) continue;
    const label = o.category === "builtin" ? "Built-in" : (o.service ?? o.category);
    let g = groups.find((x) => x.label === label);
    if (!g) groups.push((g = { label, options: [] }));
    g.options.push(o);
  }
  return groups;
}

export const shortDescription = (d: string) => ellipsized(d, 70);

// --- the "Advanced" box

export function toolSummary(mode: EditorMode, job: ScheduledJob, sel: Selections): string {
  if (mode === "steps") {
    const names = stepToolNames(job.steps);
    return names.length > 0 ? names.join(", ") : "derived from steps";
  }
  const parts: string[] = [];
  if (job.enabled_builtin_tools.length > 0) parts.push(`${job.enabled_builtin_tools.length} built-in`);
  if (sel.specIds.length > 0) parts.push(`${sel.specIds.length} API`);
  if (sel.serverIds.length > 0) parts.push(`${sel.serverIds.length} MCP`);
  return parts.length > 0 ? parts.join(" · ") : "none";
}

export type DialogFilter = { name: string; extensions: string[] };

// The save dialog's one filter, by the output file's extension.
export function outputFileFilter(outputFile: string | null): DialogFilter {
  const dot = outputFile === null ? -1 : outputFile.lastIndexOf(".");
  const ext = outputFile === null ? "txt" : dot < 0 ? "" : outputFile.slice(dot + 1).toLowerCase();
  if (ext === "docx") return { name: "Word", extensions: ["docx"] };
  if (ext === "pdf") return { name: "PDF", extensions: ["pdf"] };
  return { name: "Text / Markdown", extensions: ["txt", "md"] };
}

export function canSave(job: ScheduledJob, mode: EditorMode): boolean {
  if (job.name.trim() === "" || job.model === "") return false;
  return mode === "freeform" ? job.prompt.trim() !== "" : job.steps.length > 0;
}

// --- saving

const jobSpec = (s: OpenApiSpecEntry): JobOpenAPISpec => ({
  id: s.id,
  title: s.title,
  base_url: s.base_url,
  spec_json: s.spec_json,
  ...(s.auth ? { auth: s.auth } : {}),
});

const jobServer = (s: McpServerEntry): JobMCPServer => ({
  id: s.id,
  name: s.name,
  command: s.command,
  args: s.args ?? [],
  env: s.env ?? {},
  ...(s.auth ? { auth: s.auth } : {}),
});

function snapshotParts(inputs: Pick<EditorInputs, "openapiSpecs" | "mcpServers">, sel: Selections) {
  return {
    openapi_specs: inputs.openapiSpecs.filter((s) => s.enabled !== false && sel.specIds.includes(s.id)).map(jobSpec),
    mcp_servers: inputs.mcpServers.filter((s) => sel.serverIds.includes(s.id)).map(jobServer),
    disabled_mcp_tools: [...sel.disabledMcpTools],
  };
}

// The snapshot of profile p: its host (the local server's default address when
// it has none of its own), its folders (else the global ones), the selected
// connections with their own stored authorization.
export function buildProfileContext(
  p: Profile,
  sel: Selections,
  inputs: Pick<EditorInputs, "openapiSpecs" | "mcpServers" | "allowedDirs">,
  now = Date.now(),
): JobProfileContext {
  const { openapi_specs, mcp_servers, disabled_mcp_tools } = snapshotParts(inputs, sel);
  return {
    ollama_host: typeof p.host === "string" ? p.host : DEFAULT_HOST,
    allowed_dirs: p.allowedDirs && p.allowedDirs.length > 0 ? [...p.allowedDirs] : [...inputs.allowedDirs],
    openapi_specs,
    mcp_servers,
    disabled_mcp_tools,
    snapshot_at: isoNow(now),
  };
}

// The snapshot made at save: the profile's, else one with the core's host when
// any connection is available, else none.
export function saveSnapshot(job: ScheduledJob, sel: Selections, inputs: EditorInputs, now = Date.now()): JobProfileContext | null {
  const p = jobProfile(job, inputs.profiles);
  if (p) return buildProfileContext(p, sel, inputs, now);
  const { specs, servers } = profileConnections(undefined, inputs);
  if (specs.length === 0 && servers.length === 0) return null;
  const { openapi_specs, mcp_servers, disabled_mcp_tools } = snapshotParts(inputs, sel);
  return {
    ollama_host: "",
    allowed_dirs: [...inputs.allowedDirs],
    openapi_specs,
    mcp_servers,
    disabled_mcp_tools,
    snapshot_at: isoNow(now),
  };
}

const STEP_KEYS = ["id", "step_type", "instruction", "tool_name", "tool_hint"] as const;

// The record as save_job gets it: the fields in the record's own order, the
// schedule's kind first, a step's unset texts left out.
export function orderedJob(job: ScheduledJob): ScheduledJob {
  const { type, ...fields } = job.schedule;
  return {
    id: job.id,
    name: job.name,
    enabled: job.enabled,
    schedule: { type, ...fields },
    prompt: job.prompt,
    model: job.model,
    system_prompt: job.system_prompt ?? null,
    enabled_builtin_tools: job.enabled_builtin_tools,
    output_file: job.output_file ?? null,
    created_at: job.created_at,
    last_run_at: job.last_run_at ?? null,
    profile_id: job.profile_id ?? null,
    profile_name: job.profile_name ?? null,
    profile_context: job.profile_context ?? null,
    steps: (job.steps ?? []).map((s) => {
      const out: Record<string, unknown> = {};
      for (const k of STEP_KEYS) if (s[k] !== undefined && s[k] !== null) out[k] = s[k];
      return out as JobStep;
    }),
  };
}

// The job handed to the save path.
export function jobForSave(job: ScheduledJob, mode: EditorMode, sel: Selections, inputs: EditorInputs, now = Date.now()): ScheduledJob {
  return orderedJob({
    ...job,
    profile_context: saveSnapshot(job, sel, inputs, now),
    prompt: mode === "freeform" ? job.prompt : "",
    steps: mode === "steps" ? job.steps : [],
  });
}
