// The job records as the core sends and stores them (snake_case keys).
import type { AuthConfig, McpServerEntry } from "../settings/types";

// Tagged by `type`: "Daily" (hour, minute), "Interval" (hours), "Weekly"
// (weekday 0 = Monday, hour, minute) or "Manual". Fields of an earlier kind may
// remain after the kind was changed; the core ignores them.
export type JobSchedule = {
  type: string;
  hour?: number;
  minute?: number;
  hours?: number;
  weekday?: number;
};

// The optional texts are absent while unset (the core sends them as null).
export type JobStep = {
  id: string;
  step_type: string;
  instruction?: string | null;
  tool_name?: string | null;
  tool_hint?: string | null;
};

export type JobOpenAPISpec = { id: string; title: string; base_url: string; spec_json: string; auth?: AuthConfig };

// A server as the settings hold it, without the page's own tool switches.
export type JobMCPServer = Omit<McpServerEntry, "enabledTools">;

// The settings a job runs with, frozen when it was saved.
export type JobProfileContext = {
  ollama_host: string;
  allowed_dirs: string[];
  openapi_specs: JobOpenAPISpec[];
  mcp_servers: JobMCPServer[];
  disabled_mcp_tools: string[];
  snapshot_at: string;
};

export type ScheduledJob = {
  id: string;
  name: string;
  enabled: boolean;
  schedule: JobSchedule;
  prompt: string;
  model: string;
  system_prompt: string | null;
  enabled_builtin_tools: string[];
  output_file: string | null;
  created_at: string;
  last_run_at: string | null;
  profile_id: string | null;
  profile_name: string | null;
  profile_context: JobProfileContext | null;
  steps: JobStep[];
};

export type TraceToolCall = { name: string; args: string; result: string | null };
export type TraceStep = { step: number; llm_text: string | null; tool_calls: TraceToolCall[] };

export type JobRun = {
  id: string;
  job_id: string;
  job_name: string;
  started_at: string;
  finished_at: string;
  duration_ms: number;
  status: string;
  output: string;
  error: string | null;
  trace: TraceStep[];
  profile_name: string | null;
};
