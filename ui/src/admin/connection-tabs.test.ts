import { describe, expect, it } from "vitest";
import type { McpServerEntry, OpenApiSpecEntry } from "../settings/types";
import {
  EMPTY_MCP_FORM,
  EMPTY_SPEC_FORM,
  appended,
  changed,
  initialMcpTab,
  initialOpenApiTab,
  mcpTab,
  openApiTab,
  removed,
  replaced,
  shownSummary,
  unreadServices,
  type ListEdit,
  type McpTabAction,
  type OpenApiTabAction,
  type ServiceSummary,
} from "./connection-tabs";
import type { McpStatus } from "./connections";

const server = (id: string): McpServerEntry => ({ id, name: id, command: "node", args: [], env: {} });
const status = (id: string, connected = true): McpStatus => ({ id, name: id, command: "node", args: [], connected, tool_count: 0, tools: [] });
const spec = (id: string, enabled?: boolean): OpenApiSpecEntry => ({ id, title: id, base_url: "http://x", spec_json: "{}", enabled });
const summary = (id: string): ServiceSummary => ({ id, title: id, base_url: "http://x", tool_count: 1, tools: [] });

describe("a tab's edits of its list", () => {
  // Calls end in any order: each edit applies to the list as the last one left it.
  it.each<[string, ListEdit<McpServerEntry>[], string[]]>([
    ["a removal, then an add that began earlier", [removed("old"), appended(server("slow"))], ["slow"]],
    ["the add, then the removal", [appended(server("slow")), removed("old")], ["slow"]],
    ["a switch changed meanwhile stays", [changed<McpServerEntry>("old", { enabledTools: { t: false } }), appended(server("slow"))], ["old", "slow"]],
  ])("%s", (_, edits, ids) => {
    expect(edits.reduce((list, edit) => edit(list), [server("old")]).map((e) => e.id)).toEqual(ids);
  });

  it("an edited service leaves its place for the end; a new one joins the end", () => {
    const list = [spec("a"), spec("b"), spec("c")];
    expect(replaced("a", spec("a2"))(list).map((e) => e.id)).toEqual(["b", "c", "a2"]);
    expect(replaced(null, spec("d"))(list).map((e) => e.id)).toEqual(["a", "b", "c", "d"]);
  });
});

describe("the MCP tab", () => {
  const run = (actions: McpTabAction[]) => actions.reduce(mcpTab, initialMcpTab);
  const filled: McpTabAction = { type: "form", fields: { name: "S", command: "node", args: "a.js" } };

  it("an added server: its status, the form closed and emptied", () => {
    const s = run([{ type: "open-form" }, filled, { type: "adding" }, { type: "added", status: status("s") }]);
    expect(s).toMatchObject({ adding: false, busy: false, form: EMPTY_MCP_FORM, statuses: [status("s")] });
  });

  it("a failed add keeps the form with the error; Cancel closes it, keeping what was typed", () => {
    const failed = run([{ type: "open-form" }, filled, { type: "adding" }, { type: "add-failed", error: "spawn failed" }]);
    expect(failed).toMatchObject({ adding: true, busy: false, error: "spawn failed", form: { name: "S", args: "a.js" } });
    expect(mcpTab(failed, { type: "cancel-form" })).toMatchObject({ adding: false, error: "", form: { name: "S" } });
  });

  it("statuses: a reconnected server's replaces its own, a removed one's goes", () => {
    const s = run([
      { type: "listed", statuses: [status("a", false), status("b")] },
      { type: "reconnecting", id: "a", on: true },
      { type: "status", status: status("a") },
      { type: "reconnecting", id: "a", on: false },
      { type: "removed", id: "b" },
    ]);
    expect(s).toMatchObject({ statuses: [status("a")], reconnecting: [] });
  });
});

describe("the OpenAPI tab", () => {
  const run = (actions: OpenApiTabAction[]) => actions.reduce(openApiTab, initialOpenApiTab);

  it("Edit fills the form from the entry; the registered service replaces the old summary and closes the form", () => {
    const editing = run([{ type: "listed", summaries: [summary("a"), summary("b")] }, { type: "open-edit", entry: spec("a") }]);
    expect(editing).toMatchObject({ editing: "a", adding: false, form: { title: "a", baseUrl: "http://x", doc: "{}", auth: { type: "none" } } });
    const done = openApiTab(openApiTab(editing, { type: "registering" }), { type: "registered", oldId: "a", summary: summary("a2") });
    expect(done).toMatchObject({ editing: null, busy: false, form: EMPTY_SPEC_FORM });
    expect(done.summaries.map((x) => x.id)).toEqual(["b", "a2"]);
  });

  it("removing the service being edited closes the form; a pasted document fills blank fields", () => {
    const editing = run([{ type: "open-edit", entry: spec("a") }, { type: "fields", fields: { title: "" } }]);
    expect(openApiTab(editing, { type: "removed", id: "a" }).editing).toBeNull();
    const doc = JSON.stringify({ info: { title: "Pets" }, servers: [{ url: "http://pets/" }] });
    expect(run([{ type: "open-add" }, { type: "doc", doc }]).form).toMatchObject({ title: "Pets", baseUrl: "http://pets", doc });
  });

  it("services the core does not hold are read from their documents once, after it has listed its own", () => {
    const list = [spec("held"), spec("off", false), spec("new"), spec("none")];
    expect(unreadServices(initialOpenApiTab, list)).toEqual([]);
    const listed = run([{ type: "listed", summaries: [summary("held")] }]);
    expect(unreadServices(listed, list).map((e) => e.id)).toEqual(["new", "none"]);
    const asking = openApiTab(listed, { type: "asking", ids: ["new", "none"] });
    expect(unreadServices(asking, list)).toEqual([]);
    expect(shownSummary(asking, spec("new"))).toBeUndefined();
    const read = openApiTab(asking, { type: "read", ids: ["new", "none"], got: [summary("new")] });
    expect(read.read).toEqual({ new: summary("new"), none: null });
    expect([spec("held"), spec("new"), spec("new", false)].map((e) => shownSummary(read, e)?.id)).toEqual(["held", "new", undefined]);
  });
});
