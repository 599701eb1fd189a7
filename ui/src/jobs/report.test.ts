import { describe, expect, it } from "vitest";
import { addRun, clearedRuns, mergeReadRuns, upsertJob } from "./page";
import { hasArgs, jobDebugReport, outputPreview, shownResult, traceSummary } from "./report";
import type { JobRun, ScheduledJob } from "./types";

const run = (over: Partial<JobRun> = {}): JobRun => ({
  id: "r1",
  job_id: "j1",
  job_name: "News",
  started_at: "2026-06-10T07:00:00.5Z",
  finished_at: "2026-06-10T07:00:03Z",
  duration_ms: 2500,
  status: "Success",
  output: "# Done\nAll good.",
  error: null,
  trace: [],
  profile_name: null,
  ...over,
});

describe("debug report", () => {
  it("a run with a trace and an error, whole", () => {
    const long = "r".repeat(1501);
    const text = jobDebugReport(
      run({
        status: "Error",
        profile_name: "Work",
        error: "HTTP 500: down",
        trace: [
          { step: 0, llm_text: "Looking.\nTwo lines.", tool_calls: [{ name: "web_search", args: '{\n  "query": "x"\n}', result: long }] },
          { step: 1, llm_text: null, tool_calls: [{ name: "get_current_datetime", args: "{}", result: null }] },
        ],
      }),
    );
    expect(text).toBe(
      [
        "=== Job Run Debug Report ===",
        "Job:      News",
        "Status:   Error",
        "Profile:  Work",
        "Started:  2026-06-10T07:00:00.5Z",
        "Finished: 2026-06-10T07:00:03Z",
        "Duration: 2500ms",
        "",
        "=== EXECUTION TRACE ===",
        "",
        "STEP 1",
        "  LLM:",
        "    Looking.",
        "    Two lines.",
        "  TOOL: web_search",
        "  ARGS:",
        "    {",
        '      "query": "x"',
        "    }",
        "  RESULT:",
        "    " + long,
        "",
        "STEP 2",
        "  TOOL: get_current_datetime",
        "",
        "=== FINAL OUTPUT ===",
        "# Done",
        "All good.",
        "",
        "=== ERROR ===",
        "HTTP 500: down",
      ].join("\n"),
    );
  });

  it("a run without trace or output", () => {
    expect(jobDebugReport(run({ output: "" }))).toBe(
      "=== Job Run Debug Report ===\nJob:      News\nStatus:   Success\nProfile:  Global\nStarted:  2026-06-10T07:00:00.5Z\n" +
        "Finished: 2026-06-10T07:00:03Z\nDuration: 2500ms\n\n=== FINAL OUTPUT ===\n(no output)",
    );
  });
});

describe("run row texts", () => {
  it("result cut at 1500 characters in the view; preview at 120; args of {} hidden", () => {
    expect(shownResult("r".repeat(1501))).toBe("r".repeat(1500) + "\n…[truncated]");
    expect(shownResult("r".repeat(1500))).toBe("r".repeat(1500));
    // whole characters: an emoji is one
    expect(shownResult("😀".repeat(1500))).toBe("😀".repeat(1500));
    expect(outputPreview("o".repeat(121))).toBe("o".repeat(120) + "…");
    expect(outputPreview("o".repeat(120))).toBe("o".repeat(120));
    expect([hasArgs("{}"), hasArgs(""), hasArgs('{"a":1}')]).toEqual([false, false, true]);
  });

  it.each<[number[], string]>([
    [[1], "1 step · 1 tool call"],
    [[0, 2], "2 steps · 2 tool calls"],
    [[0], "1 step · 0 tool calls"],
  ])("trace of %j: %s", (calls, text) => {
    const trace = calls.map((n, i) => ({ step: i, llm_text: null, tool_calls: Array(n).fill({ name: "t", args: "{}", result: null }) }));
    expect(traceSummary(trace)).toBe(text);
  });
});

describe("page lists", () => {
  it("a run arriving twice is listed once; a read keeps runs it does not hold yet", () => {
    const a = run({ id: "a" });
    const b = run({ id: "b" });
    const list = addRun([a], b);
    expect(list.map((r) => r.id)).toEqual(["b", "a"]);
    expect(addRun(list, b)).toBe(list);
    expect(mergeReadRuns([b], [a]).map((r) => r.id)).toEqual(["b", "a"]);
    expect(mergeReadRuns([b], [b, a]).map((r) => r.id)).toEqual(["b", "a"]);
  });

  it("clear drops the filtered job's runs, or all; a saved job replaces or joins", () => {
    const runs = [run({ id: "1", job_id: "x" }), run({ id: "2", job_id: "y" })];
    expect(clearedRuns(runs, "x").map((r) => r.id)).toEqual(["2"]);
    expect(clearedRuns(runs, "")).toEqual([]);
    const j = (id: string, name: string) => ({ id, name }) as ScheduledJob;
    expect(upsertJob([j("1", "a"), j("2", "b")], j("1", "c")).map((x) => x.name)).toEqual(["c", "b"]);
    expect(upsertJob([j("1", "a")], j("3", "d")).map((x) => x.id)).toEqual(["1", "3"]);
  });
});
