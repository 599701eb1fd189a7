// The trace panel's record of agent runs, built from the debug events.

// A tool the run left out of its request: `kept` offered the same name first.
export type LeftOutTool = { name: string; source: string; kept: string };

export type TraceStep = {
  index: number;
  schemaNames: string[];
  leftOut?: LeftOutTool[]; // only when something was left out
  toolCalls: { name: string; args: string }[];
  toolResults: { name: string; result: string }[];
  tokens: string;
  thinking: string;
  llmText?: string;
  durationMs?: number;
};

export type TraceRun = { id: number; steps: TraceStep[]; done: boolean; totalMs?: number; error?: string };

export type TraceState = { runs: TraceRun[]; counter: number };

export const EMPTY_TRACE: TraceState = { runs: [], counter: 0 };

export type TraceEvent =
  | { type: "debug-step-start"; step: number; schema_names: string[]; left_out?: LeftOutTool[] }
  | { type: "agent-thinking"; delta: string }
  | { type: "agent-token"; delta: string }
  | { type: "debug-step-done"; step: number; llm_text: string; duration_ms: number }
  | { type: "agent-tool-call"; name: string; args: string }
  | { type: "agent-tool-result"; name: string; result: string }
  | { type: "debug-run-done"; total_ms: number; error: string | null };

export const TRACE_EVENTS = [
  "debug-step-start",
  "agent-thinking",
  "agent-token",
  "debug-step-done",
  "agent-tool-call",
  "agent-tool-result",
  "debug-run-done",
] as const;

const newStep = (index: number, schemaNames: string[], leftOut: LeftOutTool[]): TraceStep => ({
  index,
  schemaNames,
  ...(leftOut.length > 0 ? { leftOut } : {}),
  toolCalls: [],
  toolResults: [],
  tokens: "",
  thinking: "",
});

// The state with the last run replaced by f(lastRun); unchanged without runs.
function onLastRun(s: TraceState, f: (r: TraceRun) => TraceRun): TraceState {
  const run = s.runs.at(-1);
  if (!run) return s;
  return { ...s, runs: [...s.runs.slice(0, -1), f(run)] };
}

function onLastStep(s: TraceState, f: (st: TraceStep) => TraceStep): TraceState {
  const run = s.runs.at(-1);
  if (!run || run.steps.length === 0) return s;
  return onLastRun(s, (r) => ({ ...r, steps: [...r.steps.slice(0, -1), f(r.steps.at(-1)!)] }));
}

export function applyTraceEvent(s: TraceState, e: TraceEvent): TraceState {
  switch (e.type) {
    case "debug-step-start": {
      const names = Array.isArray(e.schema_names) ? e.schema_names : [];
      const left = Array.isArray(e.left_out) ? e.left_out : [];
      if (e.step === 0) {
        const id = s.counter + 1;
        return { counter: id, runs: [...s.runs, { id, steps: [newStep(0, names, left)], done: false }] };
      }
      return onLastRun(s, (r) => ({ ...r, steps: [...r.steps, newStep(e.step, names, left)] }));
    }
    case "agent-thinking":
      return onLastStep(s, (st) => ({ ...st, thinking: st.thinking + e.delta }));
    case "agent-token":
      return onLastStep(s, (st) => ({ ...st, tokens: st.tokens + e.delta }));
    case "debug-step-done":
      return onLastRun(s, (r) => ({
        ...r,
        steps: r.steps.map((st) =>
          st.index === e.step ? { ...st, llmText: e.llm_text, durationMs: e.duration_ms, tokens: "" } : st,
        ),
      }));
    case "agent-tool-call":
      return onLastStep(s, (st) => ({ ...st, toolCalls: [...st.toolCalls, { name: e.name, args: e.args }] }));
    case "agent-tool-result":
      return onLastStep(s, (st) => ({ ...st, toolResults: [...st.toolResults, { name: e.name, result: e.result }] }));
    case "debug-run-done":
      return onLastRun(s, (r) => ({
        ...r,
        done: true,
        totalMs: e.total_ms,
        error: typeof e.error === "string" && e.error !== "" ? e.error : undefined,
      }));
  }
}

export const applyTraceEvents = (s: TraceState, events: TraceEvent[]) => events.reduce(applyTraceEvent, s);

// "Clear": the runs go, the counter stays.
export const clearRuns = (s: TraceState): TraceState => ({ ...s, runs: [] });
