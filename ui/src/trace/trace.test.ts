import { describe, expect, it } from "vitest";
import { EMPTY_TRACE, applyTraceEvents, clearRuns, type TraceEvent } from "./trace";

const run = (total = 5): TraceEvent[] => [
  { type: "debug-step-start", step: 0, schema_names: ["list_files"] },
  { type: "agent-thinking", delta: "hm" },
  { type: "agent-token", delta: "Look" },
  { type: "debug-step-done", step: 0, llm_text: "Looking", duration_ms: 3 },
  { type: "agent-tool-call", name: "list_files", args: "{}" },
  { type: "agent-tool-result", name: "list_files", result: "a" },
  { type: "debug-step-start", step: 1, schema_names: [] },
  { type: "agent-token", delta: "Done" },
  { type: "debug-run-done", total_ms: total, error: null },
];

describe("trace state", () => {
  it("records a run step by step", () => {
    const s = applyTraceEvents(EMPTY_TRACE, run());
    expect(s.counter).toBe(1);
    expect(s.runs).toEqual([
      {
        id: 1,
        done: true,
        totalMs: 5,
        error: undefined,
        steps: [
          {
            index: 0,
            schemaNames: ["list_files"],
            thinking: "hm",
            tokens: "",
            llmText: "Looking",
            durationMs: 3,
            toolCalls: [{ name: "list_files", args: "{}" }],
            toolResults: [{ name: "list_files", result: "a" }],
          },
          { index: 1, schemaNames: [], thinking: "", tokens: "Done", toolCalls: [], toolResults: [] },
        ],
      },
    ]);
  });

  it("ignores events with no run to go to; keeps an error", () => {
    const s = applyTraceEvents(EMPTY_TRACE, [
      { type: "agent-token", delta: "x" },
      { type: "debug-step-start", step: 2, schema_names: [] },
      { type: "debug-run-done", total_ms: 1, error: "boom" },
    ]);
    expect(s).toEqual(EMPTY_TRACE);
    const e = applyTraceEvents(EMPTY_TRACE, [run()[0], { type: "debug-run-done", total_ms: 1, error: "boom" }]);
    expect(e.runs[0]).toMatchObject({ done: true, error: "boom" });
  });

  it("keeps the tools a step's request left out", () => {
    const left = [{ name: "delete_file", source: 'OpenAPI service "Delete"', kept: "built-in tool" }];
    const s = applyTraceEvents(EMPTY_TRACE, [
      { type: "debug-step-start", step: 0, schema_names: ["delete_file"], left_out: left },
      { type: "debug-step-start", step: 1, schema_names: ["delete_file"] },
    ]);
    expect(s.runs[0].steps.map((st) => st.leftOut)).toEqual([left, undefined]);
  });

  it("Clear keeps the counter: the next run after two is numbered 3", () => {
    const two = applyTraceEvents(EMPTY_TRACE, [...run(), ...run()]);
    const next = applyTraceEvents(clearRuns(two), run());
    expect(next.runs.map((r) => r.id)).toEqual([3]);
  });
});
