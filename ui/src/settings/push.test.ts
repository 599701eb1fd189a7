import { describe, expect, it } from "vitest";
import { makeCorePusher, type PushState } from "./push";
import { defaultSettings, type Invoke } from "./settings";
import type { UiSettings } from "./types";

// A core whose every command waits until the test answers it.
function manualCore() {
  const calls: { name: string; args: Record<string, unknown>; ok: (v?: unknown) => void; fail: (e: unknown) => void }[] = [];
  const invoke: Invoke = <T,>(name: string, args: Record<string, unknown> = {}) =>
    new Promise<T>((ok, fail) => calls.push({ name, args, ok: ok as (v?: unknown) => void, fail }));
  // Answers the oldest unanswered call of `name`, which must be waiting.
  const answer = async (name: string, fail?: string) => {
    const i = calls.findIndex((c) => c.name === name);
    expect(i, `${name} waiting`).toBeGreaterThanOrEqual(0);
    const [c] = calls.splice(i, 1);
    if (fail === undefined) c!.ok(null);
    else c!.fail(fail);
    await flush();
    return c!.args;
  };
  return { calls, invoke, answer, waiting: () => calls.map((c) => c.name) };
}

// Every answered promise's continuations have run.
const flush = () => new Promise((r) => setTimeout(r, 0));

const settings = (dirs: string[], host = "http://h:1"): UiSettings => ({
  ...defaultSettings(),
  host,
  allowedDirs: dirs,
  toolRegistry: { mcpServers: [], openapiSpecs: [] },
});

function track<T>(p: Promise<T>) {
  const t: { done: boolean; value?: T } = { done: false };
  void p.then((v) => Object.assign(t, { done: true, value: v }));
  return t;
}

describe("the push to the core", () => {
  it("puts folders and host before the connectors; the gate opens before a slow server has started", async () => {
    const core = manualCore();
    const states: PushState[] = [];
    const pusher = makeCorePusher(core.invoke, (s) => states.push(s));
    const beforeAny = track(pusher.settled());
    await flush();
    expect(beforeAny.done).toBe(false); // nothing pushed yet: nothing may be sent

    const whole = track(pusher.push(settings(["/d"])));
    await flush();
    expect(core.waiting()).toEqual(["set_allowed_dirs"]);
    expect(await core.answer("set_allowed_dirs")).toEqual({ dirs: ["/d"] });
    expect(beforeAny.done).toBe(false);
    expect(await core.answer("set_ollama_host")).toEqual({ host: "http://h:1" });
    expect(beforeAny).toEqual({ done: true, value: null });
    expect(core.waiting()).toEqual(["set_mcp_servers"]); // a server still starting
    await expect(pusher.settled()).resolves.toBeNull();
    expect(whole.done).toBe(false);

    await core.answer("set_mcp_servers", "Initialize failed: timed out"); // ignored
    await core.answer("set_openapi_specs");
    expect(whole.done).toBe(true);
    expect(states).toEqual([{ kind: "done" }]);
  });

  it("keeps the gate shut after a failed folder step until a retry succeeds", async () => {
    const core = manualCore();
    const states: PushState[] = [];
    const pusher = makeCorePusher(core.invoke, (s) => states.push(s));
    void pusher.push(settings(["/d"]));
    await flush();
    await core.answer("set_allowed_dirs", "invalid args `dirs` for command `set_allowed_dirs`: bad");
    // the connectors go on; the gate tells why it is shut
    expect(core.waiting()).toEqual(["set_mcp_servers"]);
    await expect(pusher.settled()).resolves.toBe("invalid args `dirs` for command `set_allowed_dirs`: bad");

    void pusher.pushFolders(settings(["/d"]));
    const after = track(pusher.settled());
    await flush();
    expect(after.done).toBe(false);
    await core.answer("set_mcp_servers");
    await core.answer("set_openapi_specs");
    await core.answer("set_allowed_dirs");
    await core.answer("set_ollama_host", new Error("host gone") as unknown as string);
    expect(after).toEqual({ done: true, value: "host gone" });

    void pusher.pushFolders(settings(["/d"]));
    await flush();
    await core.answer("set_allowed_dirs");
    await core.answer("set_ollama_host");
    await expect(pusher.settled()).resolves.toBeNull();
    expect(core.waiting()).toEqual([]); // a retry starts no server again
    expect(states.map((s) => s.kind)).toEqual(["failed", "pending", "failed", "pending", "done"]);
  });

  it("runs overlapping pushes in order: the newest folders open the gate, stale connectors are left out", async () => {
    const core = manualCore();
    const pusher = makeCorePusher(core.invoke);
    const a = track(pusher.push(settings(["/old"])));
    const b = track(pusher.push(settings(["/new"], "http://new:1")));
    const gate = track(pusher.settled());
    await flush();
    expect(core.waiting()).toEqual(["set_allowed_dirs"]); // the newer push waits its turn
    await core.answer("set_allowed_dirs");
    await core.answer("set_ollama_host");
    expect(gate.done).toBe(false); // the old folders are not the ones shown
    expect(await core.answer("set_allowed_dirs")).toEqual({ dirs: ["/new"] });
    await core.answer("set_ollama_host");
    expect(gate).toEqual({ done: true, value: null });
    // The older push's connectors never began: only the newer ones go.
    expect(a.done).toBe(true);
    expect(core.waiting()).toEqual(["set_mcp_servers"]);
    await core.answer("set_mcp_servers");
    await core.answer("set_openapi_specs");
    expect(b.done).toBe(true);

    // A push made while another's connectors run: its folders go at once, its
    // connectors after the running command, which is the older push's last.
    const c = track(pusher.push(settings(["/c"])));
    await flush();
    await core.answer("set_allowed_dirs");
    await core.answer("set_ollama_host");
    const d = track(pusher.push(settings(["/d"])));
    await flush();
    expect(core.waiting()).toEqual(["set_mcp_servers", "set_allowed_dirs"]);
    await core.answer("set_mcp_servers");
    expect(c.done).toBe(true);
    await core.answer("set_allowed_dirs");
    await core.answer("set_ollama_host");
    await core.answer("set_mcp_servers");
    await core.answer("set_openapi_specs");
    expect(d.done).toBe(true);
  });
});
