import { describe, expect, it } from "vitest";
import type { McpServerEntry, OpenApiSpecEntry, Profile } from "../settings/types";
import { newJob, type EditorInputs, type JobToolOption } from "./editor";
import { closedPicker, editor, openEditor, picker, type EditorAction, type EditorState, type PickerAction } from "./editor-state";

const spec = (id: string): OpenApiSpecEntry => ({ id, title: id, base_url: "http://x", spec_json: "{}" });
const server = (id: string, enabledTools?: Record<string, boolean>): McpServerEntry => ({ id, name: id, command: "node", args: [], env: {}, enabledTools });
const work: Profile = {
  id: "p1",
  name: "Work",
  systemPrompt: "Be brief.",
  model: "m-b",
  enabledTools: { read_file: true, web_search: false },
  enabledMcpServerIds: ["m2"],
  enabledOpenapiSpecIds: ["s2"],
  maxTools: 30,
};
const inputs: EditorInputs = {
  models: ["m-a", "m-b"],
  profiles: [work],
  openapiSpecs: [spec("s1"), spec("s2")],
  mcpServers: [server("m1", { a: false }), server("m2", { b: false })],
  enabledTools: { list_files: true },
  allowedDirs: [],
};
const opened = () => openEditor(newJob(undefined), undefined, inputs);
const run = (actions: EditorAction[], from: EditorState = opened()) => actions.reduce(editor, from);
const option = (name: string): JobToolOption => ({ name, label: name, description: "", category: "builtin" });

describe("the job editor's state", () => {
  it("opens with every available connection selected and the first model", () => {
    expect(opened()).toMatchObject({
      job: { model: "m-a" },
      mode: "steps",
      sel: { specIds: ["s1", "s2"], serverIds: ["m1", "m2"], disabledMcpTools: ["a", "b"] },
      advanced: false,
    });
  });

  it("a profile for the connections sets the job's fields and the selections; Refresh resets the selections alone", () => {
    const p = run([{ type: "connections", profile: work, inputs }]);
    expect(p.job).toMatchObject({ profile_id: "p1", model: "m-b", system_prompt: "Be brief.", enabled_builtin_tools: ["read_file"] });
    expect(p.sel).toEqual({ specIds: ["s2"], serverIds: ["m2"], disabledMcpTools: ["b"] });
    const changed = run([{ type: "select", list: "specIds", id: "s2", on: false }, { type: "edit", fields: { name: "n" } }], p);
    expect(run([{ type: "refresh-selections", profile: work, inputs }], changed)).toMatchObject({ job: { name: "n" }, sel: p.sel });
  });

  it.each<[string, EditorAction[], Partial<EditorState["sel"]> & { builtin?: string[] }]>([
    ["a service unticked", [{ type: "select", list: "specIds", id: "s1", on: false }], { specIds: ["s2"] }],
    [
      "ticked again: at the end, once",
      [false, true, true].map((on): EditorAction => ({ type: "select", list: "specIds", id: "s1", on })),
      { specIds: ["s2", "s1"] },
    ],
    ["a server's tool switched on leaves the disabled list", [{ type: "mcp-tool", name: "a", on: true }], { disabledMcpTools: ["b"] }],
    ["and off joins it", [{ type: "mcp-tool", name: "z", on: false }], { disabledMcpTools: ["a", "b", "z"] }],
    ["a built-in tool ticked", [{ type: "builtin", name: "read_file", on: true }], { builtin: ["web_search", "read_file"] }],
  ])("%s", (_, actions, want) => {
    const { builtin, ...sel } = want;
    const s = run(actions);
    expect(s.sel).toMatchObject(sel);
    if (builtin) expect(s.job.enabled_builtin_tools).toEqual(builtin);
  });

  it("steps: added, retyped, edited, moved and removed by id", () => {
    const step = (id: string) => ({ id, step_type: "text", instruction: "" });
    const s = run([
      { type: "add-step", step: step("a") },
      { type: "add-step", step: step("b") },
      { type: "step-type", id: "b", step_type: "tool" },
      { type: "step-text", id: "b", key: "tool_name", text: "web_search" },
      { type: "step-text", id: "a", key: "instruction", text: "" },
      { type: "move-step", index: 1, by: -1 },
    ]);
    expect(s.job.steps).toEqual([{ id: "b", step_type: "tool", instruction: "", tool_name: "web_search" }, { id: "a", step_type: "text" }]);
    expect(run([{ type: "remove-step", id: "b" }], s).job.steps.map((x) => x.id)).toEqual(["a"]);
  });

  it("tool options: only the newest load tells; a failed one keeps the options there are", () => {
    const one = run([{ type: "loading" }, { type: "options", load: 1, options: [option("x")] }]);
    expect(one).toMatchObject({ loading: false, options: [option("x")] });
    const two = run([{ type: "loading" }, { type: "loading" }, { type: "options", load: 1, options: [option("old")] }], one);
    expect(two).toMatchObject({ loading: true, options: [option("x")] });
    expect(run([{ type: "options", load: 3, options: null }], two)).toMatchObject({ loading: false, options: [option("x")] });
  });
});

describe("the step builder's drop-down", () => {
  const open = picker(closedPicker, { type: "open", step: "s" });
  it.each<[string, PickerAction[], number]>([
    ["Down first takes the first option", [{ type: "move", down: true, n: 3 }], 0],
    ["Up first takes the last", [{ type: "move", down: false, n: 3 }], 2],
    ["Down past the last wraps to the first", Array(4).fill({ type: "move", down: true, n: 3 }), 0],
    ["Up past the first wraps to the last", [{ type: "move", down: true, n: 3 }, { type: "move", down: false, n: 3 }], 2],
    ["no options: nothing moves", [{ type: "move", down: true, n: 0 }], -1],
    ["typing takes the first match", [{ type: "search", step: "s", text: "we" }], 0],
  ])("%s", (_, actions, active) => {
    expect(actions.reduce(picker, open).active).toBe(active);
  });

  it("choosing closes the list and empties that step's search; typing opens it on its step", () => {
    const typed = picker(closedPicker, { type: "search", step: "t", text: "we" });
    expect(typed).toMatchObject({ openFor: "t", search: { t: "we" } });
    expect(picker(typed, { type: "chosen", step: "t" })).toMatchObject({ openFor: null, active: -1, search: { t: "" } });
  });
});
