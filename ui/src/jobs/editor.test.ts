import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { McpServerEntry, OpenApiSpecEntry, Profile } from "../settings/types";
import {
  canSave,
  changeScheduleKind,
  chooseConnections,
  compileStepsPrompt,
  editSchedule,
  groupToolOptions,
  jobForSave,
  jobToolOptions,
  loadToolOptions,
  newJob,
  newStep,
  openJob,
  outputFileFilter,
  setStepText,
  setStepType,
  shortDescription,
  startSelections,
  toolSummary,
  type EditorInputs,
  type Invoke,
} from "./editor";
import type { JobStep, ScheduledJob } from "./types";

const NOW = Date.parse("2026-06-10T07:00:00.120Z");
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  vi.spyOn(Math, "random").mockReturnValue(0.5); // "0.i" in base 36
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});
const ID = "i" + NOW.toString(36);

const petstore: OpenApiSpecEntry = {
  id: "s1",
  title: "Pets",
  base_url: "http://127.0.0.1:9/v1",
  spec_json: "{}",
  auth: { type: "bearer", bearer_token: "t" },
};
const off: OpenApiSpecEntry = { id: "s2", title: "Off", base_url: "http://x", spec_json: "{}", enabled: false };
const plain: OpenApiSpecEntry = { id: "s3", title: "Plain", base_url: "http://y", spec_json: "{}" };
const everything: McpServerEntry = {
  id: "m1",
  name: "Everything",
  command: "node",
  args: ["e.js", "stdio"],
  env: {},
  enabledTools: { everything_echo: true, everything_add: false },
};
const remote = { id: "m2", name: "Remote", command: "http://127.0.0.1:9/mcp" } as McpServerEntry;
const work: Profile = {
  id: "p1",
  name: "Work",
  systemPrompt: "Be brief.",
  model: "",
  enabledTools: { read_file: true, write_file: false, web_search: true },
  enabledMcpServerIds: ["m1"],
  enabledOpenapiSpecIds: ["s1", "s2"],
  maxTools: 30,
  allowedDirs: ["/srv/reports"],
};

const inputs = (over: Partial<EditorInputs> = {}): EditorInputs => ({
  models: ["m-a", "m-b"],
  profiles: [work],
  openapiSpecs: [],
  mcpServers: [],
  enabledTools: { read_file: true, list_files: true, web_search: true },
  allowedDirs: ["/home/u"],
  ...over,
});

// What the editor hands to save_job after the user's edits.
function saved(job: ScheduledJob, edits: (j: ScheduledJob) => ScheduledJob, over: Partial<EditorInputs> = {}) {
  const ins = inputs(over);
  const o = openJob(job, ins.models);
  const edited = edits(o.job);
  const sel = startSelections(ins.profiles.find((p) => p.id === edited.profile_id), ins, job.profile_context);
  return JSON.stringify(jobForSave(edited, o.mode, sel, ins));
}

describe("saved job records, whole", () => {
  it("a new job without a profile or connections: Daily 09:00, web_search, no snapshot", () => {
    const text = saved(newJob(undefined), (j) => ({
      ...j,
      name: "Morning news",
      steps: [
        { ...newStep(), instruction: "Find the news", step_type: "tool", tool_hint: "query: news", tool_name: "web_search" },
        { id: "t2", step_type: "text" },
      ],
    }));
    expect(text).toBe(
      `{"id":"${ID}","name":"Morning news","enabled":true,"schedule":{"type":"Daily","hour":9,"minute":0},` +
        `"prompt":"","model":"m-a","system_prompt":null,"enabled_builtin_tools":["web_search"],"output_file":null,` +
        `"created_at":"2026-06-10T07:00:00.120Z","last_run_at":null,"profile_id":null,"profile_name":null,` +
        `"profile_context":null,"steps":[{"id":"${ID}","step_type":"tool","instruction":"Find the news",` +
        `"tool_name":"web_search","tool_hint":"query: news"},{"id":"t2","step_type":"text"}]}`,
    );
  });

  it("under a profile: its host default, folders, chosen connections with their own auth", () => {
    const text = saved(
      newJob(work),
      (j) => ({ ...j, name: "W", schedule: changeScheduleKind(j.schedule, "Interval"), steps: [{ id: "a", step_type: "text", instruction: "go" }] }),
      { openapiSpecs: [petstore, off, plain], mcpServers: [everything, remote] },
    );
    expect(text).toBe(
      `{"id":"${ID}","name":"W","enabled":true,"schedule":{"type":"Interval","hour":9,"minute":0,"hours":4},` +
        `"prompt":"","model":"m-a","system_prompt":"Be brief.","enabled_builtin_tools":["read_file","web_search"],` +
        `"output_file":null,"created_at":"2026-06-10T07:00:00.120Z","last_run_at":null,"profile_id":"p1","profile_name":"Work",` +
        `"profile_context":{"ollama_host":"http://localhost:11434","allowed_dirs":["/srv/reports"],` +
        `"openapi_specs":[{"id":"s1","title":"Pets","base_url":"http://127.0.0.1:9/v1","spec_json":"{}","auth":{"type":"bearer","bearer_token":"t"}}],` +
        `"mcp_servers":[{"id":"m1","name":"Everything","command":"node","args":["e.js","stdio"],"env":{}}],` +
        `"disabled_mcp_tools":["everything_add"],"snapshot_at":"2026-06-10T07:00:00.120Z"},` +
        `"steps":[{"id":"a","step_type":"text","instruction":"go"}]}`,
    );
  });

  it("without a profile but with connections: the core's host, every server, args and env filled in", () => {
    const job = JSON.parse(
      saved(newJob(undefined), (j) => ({ ...j, name: "x", prompt: "p", steps: [newStep()] }), {
        openapiSpecs: [off],
        mcpServers: [remote],
      }),
    );
    expect(job.profile_context).toEqual({
      ollama_host: "",
      allowed_dirs: ["/home/u"],
      openapi_specs: [],
      mcp_servers: [{ id: "m2", name: "Remote", command: "http://127.0.0.1:9/mcp", args: [], env: {} }],
      disabled_mcp_tools: [],
      snapshot_at: "2026-06-10T07:00:00.120Z",
    });
    // steps mode: the prompt goes empty
    expect(job.prompt).toBe("");
  });

  it("an older job with a prompt opens free-form; once switched to steps it saves the steps and no prompt", () => {
    const old: ScheduledJob = {
      ...newJob(undefined),
      id: "old",
      prompt: "Summarise my inbox",
      model: "m-b",
      last_run_at: "2026-06-01T08:00:00Z",
      steps: undefined as unknown as JobStep[],
    };
    const ins = inputs();
    const o = openJob(old, ins.models);
    expect(o.mode).toBe("freeform");
    expect(o.job.steps).toEqual([]);
    const sel = startSelections(undefined, ins);
    expect(jobForSave(o.job, "freeform", sel, ins)).toMatchObject({ prompt: "Summarise my inbox", steps: [], last_run_at: "2026-06-01T08:00:00Z" });
    const withStep = { ...o.job, steps: [{ id: "s", step_type: "text", instruction: "" }] };
    expect(jobForSave(withStep, "steps", sel, ins)).toMatchObject({ prompt: "", steps: [{ id: "s", step_type: "text", instruction: "" }] });
  });

  it("a job read back from the core keeps its ids and times; null step texts are left out", () => {
    const back = { ...newJob(undefined), id: "k", created_at: "2026-03-01T08:15:42Z", steps: [{ id: "a", step_type: "tool", instruction: null, tool_name: "x", tool_hint: null }] };
    const job = jobForSave(openJob(back, []).job, "steps", startSelections(undefined, inputs()), inputs());
    expect(job.created_at).toBe("2026-03-01T08:15:42Z");
    expect(JSON.stringify(job.steps)).toBe('[{"id":"a","step_type":"tool","tool_name":"x"}]');
  });
});

describe("connections and schedule", () => {
  it("a new job takes the profile's model, prompt and switched-on tools", () => {
    const j = newJob({ ...work, model: "llama" });
    expect(j).toMatchObject({ model: "llama", system_prompt: "Be brief.", enabled_builtin_tools: ["read_file", "web_search"], profile_id: "p1" });
    expect(newJob({ ...work, systemPrompt: "" }).system_prompt).toBeNull();
  });

  it("a profile with no model keeps the job's; Global drops the system prompt and takes the global switches", () => {
    const j = { ...newJob(undefined), model: "m-b" };
    const w = chooseConnections(j, work, {});
    expect(w).toMatchObject({ model: "m-b", profile_id: "p1", profile_name: "Work", system_prompt: "Be brief." });
    expect(chooseConnections(w, { ...work, model: "llama" }, {}).model).toBe("llama");
    const g = chooseConnections(w, undefined, { list_files: true, web_search: false, read_file: true });
    expect(g).toMatchObject({ profile_id: null, profile_name: null, system_prompt: null, enabled_builtin_tools: ["list_files", "read_file"] });
  });

  it("selections: the profile's available connections; a snapshot's disabled tools on opening", () => {
    const ins = inputs({ openapiSpecs: [petstore, off, plain], mcpServers: [everything, remote] });
    expect(startSelections(work, ins)).toEqual({ specIds: ["s1"], serverIds: ["m1"], disabledMcpTools: ["everything_add"] });
    expect(startSelections(undefined, ins)).toEqual({ specIds: ["s1", "s3"], serverIds: ["m1", "m2"], disabledMcpTools: ["everything_add"] });
    const snap = { ollama_host: "", allowed_dirs: [], openapi_specs: [], mcp_servers: [], disabled_mcp_tools: ["z"], snapshot_at: "" };
    expect(startSelections(work, ins, snap).disabledMcpTools).toEqual(["z"]);
  });

  it("a new kind gets the fields it lacks and keeps the rest; typed numbers stay in range", () => {
    const daily = { type: "Daily", hour: 7, minute: 15 };
    expect(changeScheduleKind(daily, "Interval")).toEqual({ type: "Interval", hour: 7, minute: 15, hours: 4 });
    expect(changeScheduleKind(daily, "Weekly")).toEqual({ type: "Weekly", hour: 7, minute: 15, weekday: 0 });
    expect(changeScheduleKind({ type: "Interval", hours: 2 }, "Daily")).toEqual({ type: "Daily", hours: 2, hour: 9, minute: 0 });
    expect(changeScheduleKind(daily, "Manual")).toEqual({ type: "Manual", hour: 7, minute: 15 });
    expect(editSchedule(daily, "hour", 25)).toEqual({ type: "Daily", hour: 23, minute: 15 });
    expect(editSchedule(daily, "minute", -3).minute).toBe(0);
    expect(editSchedule({ type: "Interval", hours: 4 }, "hours", 0).hours).toBe(1);
    expect(editSchedule(daily, "hour", NaN)).toBe(daily);
  });
});

describe("steps", () => {
  it("the compiled prompt follows the step algorithm (eight lines for the two-step example)", () => {
    const steps: JobStep[] = [
      { id: "1", step_type: "text", instruction: "  Summarise " },
      { id: "2", step_type: "tool", tool_name: "web_search", tool_hint: " query: x \n" },
    ];
    expect(compileStepsPrompt(steps).split("\n")).toEqual([
      "Execute the following 2 steps IN ORDER. Do not skip any step.",
      "After each step output: ✓ Step N complete: [one line summary]",
      "",
      "STEP 1 — Summarise",
      "",
      "STEP 2 — ",
      "Call tool: web_search",
      "Arguments hint: query: x",
    ]);
    expect(compileStepsPrompt([{ id: "1", step_type: "tool" }])).toBe(
      "Execute the following 1 step IN ORDER. Do not skip any step.\nAfter each step output: ✓ Step N complete: [one line summary]\n\nSTEP 1 —",
    );
    expect(compileStepsPrompt([])).toBe("");
    // a text step ignores tool fields left in it
    expect(compileStepsPrompt([{ id: "1", step_type: "text", instruction: "a", tool_name: "x" }])).not.toContain("Call tool");
  });

  it("switching to a text step drops the tool fields; an emptied field drops its key", () => {
    const tool: JobStep = { id: "1", step_type: "tool", instruction: "i", tool_name: "x", tool_hint: "h" };
    expect(setStepType(tool, "text")).toEqual({ id: "1", step_type: "text", instruction: "i" });
    expect(setStepText(tool, "instruction", "")).toEqual({ id: "1", step_type: "tool", tool_name: "x", tool_hint: "h" });
    expect(setStepText(tool, "tool_hint", "q: 1").tool_hint).toBe("q: 1");
  });

  it("save needs a name, a model and work to do; an unchosen tool passes", () => {
    const j = { ...newJob(undefined), name: " n ", model: "m" };
    expect(canSave(j, "steps")).toBe(false);
    expect(canSave({ ...j, steps: [{ id: "1", step_type: "tool" }] }, "steps")).toBe(true);
    expect(canSave({ ...j, prompt: "  " }, "freeform")).toBe(false);
    expect(canSave({ ...j, prompt: "p" }, "freeform")).toBe(true);
    expect(canSave({ ...j, name: "  ", prompt: "p" }, "freeform")).toBe(false);
    expect(canSave({ ...j, model: "", prompt: "p" }, "freeform")).toBe(false);
  });
});

describe("tool options", () => {
  const summaries = [{ id: "s1", title: "Pets", tools: [{ name: "pets_list", description: "x".repeat(71) }] }];
  const statuses = [{ id: "m1", name: "Everything", connected: true, tools: [{ name: "everything_echo", description: "Echoes back" }] }];

  it("built-ins, then services' and servers' tools, grouped and searched in lower case", () => {
    const options = jobToolOptions(summaries, statuses);
    expect(options).toHaveLength(17);
    expect(options[0]).toEqual({ name: "list_files", label: "List Files", description: "List Files", category: "builtin" });
    expect(groupToolOptions(options, "").map((g) => g.label)).toEqual(["Built-in", "Pets", "Everything"]);
    expect(groupToolOptions(options, "ECHO")).toEqual([{ label: "Everything", options: [options[16]] }]);
    expect(groupToolOptions(options, "pets").map((g) => g.label)).toEqual(["Pets"]);
    expect(groupToolOptions(options, "zzz")).toEqual([]);
    expect(shortDescription("x".repeat(71))).toBe("x".repeat(70) + "…");
    expect(shortDescription("x".repeat(70))).toBe("x".repeat(70));
  });

  it("loads from the core: enabled services only; a server without tools listed from its switches", async () => {
    const calls: [string, unknown][] = [];
    const core = (fail: string[]): Invoke =>
      (async (name: string, args?: Record<string, unknown>) => {
        calls.push([name, args]);
        if (fail.includes(name)) throw "down";
        if (name === "get_spec_tools") return summaries;
        return [{ id: "m1", name: "Everything", connected: false, tools: [] }];
      }) as Invoke;
    const ins = { openapiSpecs: [petstore, off], mcpServers: [everything] };
    const got = await loadToolOptions(core([]), ins);
    expect(calls[0]).toEqual(["get_spec_tools", { specs: [petstore] }]);
    expect(got!.slice(15).map((o) => [o.name, o.service])).toEqual([
      ["pets_list", "Pets"],
      ["everything_echo", "Everything"],
      ["everything_add", "Everything"],
    ]);
    expect(await loadToolOptions(core(["get_spec_tools"]), ins)).toBeNull();
    expect((await loadToolOptions(core(["list_mcp_servers"]), ins))!.length).toBe(18);
    calls.length = 0;
    await loadToolOptions(core([]), { openapiSpecs: [off], mcpServers: [] });
    expect(calls.map((c) => c[0])).toEqual(["list_mcp_servers"]);
  });
});

describe("advanced box", () => {
  it.each<[string, Partial<ScheduledJob>, "steps" | "freeform", [number, number], string]>([
    ["steps without tools", {}, "steps", [0, 0], "derived from steps"],
    [
      "step tools, distinct, in order",
      { steps: [{ id: "1", step_type: "tool", tool_name: "b" }, { id: "2", step_type: "tool", tool_name: "a" }, { id: "3", step_type: "tool", tool_name: "b" }, { id: "4", step_type: "text" }] },
      "steps",
      [1, 1],
      "b, a",
    ],
    ["free-form, everything", { enabled_builtin_tools: ["a", "b"] }, "freeform", [1, 2], "2 built-in · 1 API · 2 MCP"],
    ["free-form, servers only", { enabled_builtin_tools: [] }, "freeform", [0, 1], "1 MCP"],
    ["free-form, nothing", { enabled_builtin_tools: [] }, "freeform", [0, 0], "none"],
  ])("tool summary: %s", (_, patch, mode, [apis, mcps], text) => {
    const sel = { specIds: Array(apis).fill("s"), serverIds: Array(mcps).fill("m"), disabledMcpTools: [] };
    expect(toolSummary(mode, { ...newJob(undefined), ...patch }, sel)).toBe(text);
  });

  it.each<[string | null, string]>([
    ["/home/ada/report.docx", "Word"],
    ["/home/ada/report.pdf", "PDF"],
    ["/home/ada/report.md", "Text / Markdown"],
    ["/home/ada/report", "Text / Markdown"],
    [null, "Text / Markdown"],
  ])("output file %s opens the dialog with %s", (file, name) => expect(outputFileFilter(file).name).toBe(name));
});
