// What the run history shows of a run, and the debug report that copies it whole.
import type { JobRun, TraceStep } from "./types";

// The first n characters (whole code points) and whether anything was cut.
export function cut(text: string, n: number): { text: string; cut: boolean } {
  if (text.length <= n) return { text, cut: false };
  const chars = Array.from(text);
  if (chars.length <= n) return { text, cut: false };
  return { text: chars.slice(0, n).join(""), cut: true };
}

// The first n characters, followed by "…" when the text is longer.
export function ellipsized(text: string, n: number): string {
  const c = cut(text, n);
  return c.cut ? `${c.text}…` : c.text;
}

// The collapsed row's one-line preview of the output.
export const outputPreview = (output: string) => ellipsized(output, 120);

// A tool call's result as the trace view shows it: 1500 characters at most.
export function shownResult(result: string): string {
  const c = cut(result, 1500);
  return c.cut ? `${c.text}\n…[truncated]` : c.text;
}

export const hasArgs = (args: string | null | undefined) => !!args && args !== "{}";

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

// "2 steps · 3 tool calls"
export function traceSummary(trace: TraceStep[]): string {
  const calls = trace.reduce((n, s) => n + s.tool_calls.length, 0);
  return `${plural(trace.length, "step")} · ${plural(calls, "tool call")}`;
}

const indented = (text: string) => text.split("\n").map((l) => `    ${l}`);

export function jobDebugReport(run: JobRun): string {
  const lines = [
    "=== Job Run Debug Report ===",
    `Job:      ${run.job_name}`,
    `Status:   ${run.status}`,
    `Profile:  ${run.profile_name ?? "Global"}`,
    `Started:  ${run.started_at}`,
    `Finished: ${run.finished_at}`,
    `Duration: ${run.duration_ms}ms`,
    "",
  ];
  if (run.trace.length > 0) {
    lines.push("=== EXECUTION TRACE ===");
    for (const step of run.trace) {
      lines.push("", `STEP ${step.step + 1}`);
      if (step.llm_text) lines.push("  LLM:", ...indented(step.llm_text));
      for (const call of step.tool_calls) {
        lines.push(`  TOOL: ${call.name}`);
        if (hasArgs(call.args)) lines.push("  ARGS:", ...indented(call.args));
        if (call.result) lines.push("  RESULT:", ...indented(call.result));
      }
    }
    lines.push("");
  }
  lines.push("=== FINAL OUTPUT ===", run.output === "" ? "(no output)" : run.output);
  if (run.error !== null && run.error !== undefined) lines.push("", "=== ERROR ===", run.error);
  return lines.join("\n");
}
