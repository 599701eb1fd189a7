import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { SettingsProvider, useSettings, type Listen, type SettingsStore } from "./store";
import type { Invoke } from "./settings";
import type { EventHandler } from "../bridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function memoryStorage(initial?: string) {
  const m = new Map<string, string>(initial === undefined ? [] : [["ombr_settings", initial]]);
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), map: m };
}

// A fake core: records every command; answers from the table (absent: not found).
function fakeCore(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  const invoke: Invoke = async <T,>(name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    const a = answers[name];
    if (!a) throw `Command ${name} not found`;
    return a(args) as T;
  };
  const handlers = new Map<string, EventHandler<unknown>>();
  const listen: Listen = async (name, h) => {
    handlers.set(name, h as EventHandler<unknown>);
    return () => handlers.delete(name);
  };
  return { calls, invoke, listen, handlers };
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

let cleanup = () => {};
afterEach(() => cleanup());

async function mount(core: ReturnType<typeof fakeCore>, storage: ReturnType<typeof memoryStorage>) {
  const seen: { store?: SettingsStore } = {};
  function Probe() {
    seen.store = useSettings();
    return null;
  }
  const el = document.createElement("div");
  const root = createRoot(el);
  await act(async () =>
    root.render(
      <SettingsProvider invoke={core.invoke} listen={core.listen} storage={storage}>
        <Probe />
      </SettingsProvider>,
    ),
  );
  cleanup = () => act(() => root.unmount());
  await settle();
  return seen;
}

const seal = (args: Record<string, unknown>) => (args.texts as string[]).map((t) => (t ? `ombr-sealed:x:${t.split("").reverse().join("")}` : ""));
const unseal = (args: Record<string, unknown>) =>
  (args.texts as string[]).map((t) => (t.startsWith("ombr-sealed:x:") ? t.slice(14).split("").reverse().join("") : t));

describe("the settings store", () => {
  it("starts from empty storage: models, folder seeding saved, then the four pushes, folders first", async () => {
    const core = fakeCore({
      set_ollama_host: () => null,
      get_models: () => ["m1", "m2"],
      get_allowed_dirs: () => ["/home/a"],
      set_allowed_dirs: () => null,
    });
    const storage = memoryStorage();
    const seen = await mount(core, storage);
    const names = core.calls.map(([n]) => n);
    expect(names.filter((n) => n.startsWith("set_") && n !== "set_ollama_host" || n === "get_allowed_dirs")).toEqual([
      "get_allowed_dirs",
      "set_allowed_dirs",
      "set_mcp_servers",
      "set_openapi_specs",
    ]);
    expect(names[0]).toBe("set_ollama_host");
    expect(names.indexOf("get_models")).toBeGreaterThan(0);
    const specs = core.calls.find(([n]) => n === "set_openapi_specs")![1].specs as { id: string }[];
    expect(specs.map((s) => s.id)).toEqual(["builtin-wikipedia"]);
    expect(core.calls.find(([n]) => n === "set_allowed_dirs")![1]).toEqual({ dirs: ["/home/a"] });
    const stored = JSON.parse(storage.map.get("ombr_settings")!);
    expect(stored.allowedDirs).toEqual(["/home/a"]);
    expect(stored.models).toEqual(["m1", "m2"]);
    expect(seen.store!.selectedModel).toBe("m1");
  });

  it("opens sealed secrets before the push and seals them again on save after a token refresh", async () => {
    const record = {
      allowedDirs: [],
      toolRegistry: {
        mcpServers: [{ id: "s", name: "S", command: "https://mcp", args: [], env: {}, auth: { type: "oauth2", access_token: "ombr-sealed:x:dlo", refresh_token: "ombr-sealed:x:hserfer" } }],
        openapiSpecs: [],
      },
    };
    const core = fakeCore({ seal_secrets: seal, unseal_secrets: unseal, get_jobs: () => [], set_ollama_host: () => null });
    const storage = memoryStorage(JSON.stringify(record));
    await mount(core, storage);
    const pushed = () => core.calls.filter(([n]) => n === "set_mcp_servers").map(([, a]) => (a.servers as { auth: unknown }[])[0].auth);
    expect(pushed()).toEqual([{ type: "oauth2", access_token: "old", refresh_token: "refresh" }]);

    await act(async () => core.handlers.get("openapi-token-refreshed")!({ event: "openapi-token-refreshed", payload: { spec_id: "s", access_token: "fresh" } }));
    await settle();
    expect(pushed()[1]).toEqual({ type: "oauth2", access_token: "fresh", refresh_token: "refresh" });
    const text = storage.map.get("ombr_settings")!;
    expect(text).not.toContain('"fresh"');
    expect(text).not.toContain('"refresh"');
    expect(JSON.parse(text).toolRegistry.mcpServers[0].auth.access_token).toBe("ombr-sealed:x:hserf");
    expect(core.calls.some(([n]) => n === "get_jobs")).toBe(true);
  });

  it("switches profile: saved, pushed twice, the profile's model chosen, a new chat started", async () => {
    const record = {
      allowedDirs: ["/g"],
      models: ["m1", "m2"],
      profiles: [{ id: "a", name: "A", systemPrompt: "", model: "m2", enabledTools: {}, maxTools: 30, host: "http://a:1", allowedDirs: ["/a"] }],
    };
    const core = fakeCore({ set_ollama_host: () => null, get_models: () => ["m1", "m2"], set_allowed_dirs: () => null });
    const storage = memoryStorage(JSON.stringify(record));
    const seen = await mount(core, storage);
    expect(seen.store!.selectedModel).toBe("m1");
    const before = core.calls.length;
    let newChat: unknown;
    await act(async () => {
      await seen.store!.switchProfile("a", (s) => void (newChat = s.activeProfileId));
    });
    await settle();
    const after = core.calls.slice(before);
    expect(after.filter(([n]) => n === "set_allowed_dirs").map(([, a]) => a)).toEqual([{ dirs: ["/a"] }, { dirs: ["/a"] }]);
    // each push puts the profile's folders in force before its connectors
    expect(after.map(([n]) => n).filter((n) => n !== "set_ollama_host" && n.startsWith("set_"))).toEqual(
      Array(2).fill(["set_allowed_dirs", "set_mcp_servers", "set_openapi_specs"]).flat(),
    );
    // The host changed: the model list is asked of the profile's host.
    expect(after).toContainEqual(["set_ollama_host", { host: "http://a:1" }]);
    expect(newChat).toBe("a");
    expect(seen.store!.selectedModel).toBe("m2");
    expect(JSON.parse(storage.map.get("ombr_settings")!).activeProfileId).toBe("a");

    await act(async () => {
      await seen.store!.switchProfile("");
    });
    expect(seen.store!.settings.activeProfileId).toBeNull();
    expect(core.calls.filter(([n]) => n === "set_allowed_dirs").at(-1)![1]).toEqual({ dirs: ["/g"] });
  });

  it("with no model server: says where and why, asks again on Done, and forgets it once answered", async () => {
    let up = false;
    const core = fakeCore({
      set_ollama_host: () => null,
      get_models: () => {
        if (!up) throw "error sending request for url (http://down:1/api/tags): Connection refused";
        return ["m1"];
      },
      set_allowed_dirs: () => null,
    });
    const seen = await mount(core, memoryStorage(JSON.stringify({ host: "http://down:1", allowedDirs: [] })));
    expect(seen.store!.modelsProblem).toEqual({
      host: "http://down:1",
      error: "error sending request for url (http://down:1/api/tags): Connection refused",
    });
    up = true;
    // the host did not change, but it did not answer last time
    await act(async () => seen.store!.applyAdminSettings(seen.store!.settings));
    await settle();
    expect(core.calls.filter(([n]) => n === "get_models")).toHaveLength(2);
    expect(seen.store!.modelsProblem).toBeNull();
    expect(seen.store!.settings.models).toEqual(["m1"]);
    expect(seen.store!.selectedModel).toBe("m1");
  });

  it("holds sending while the folders cannot be pushed; a retry from the page opens it", async () => {
    let refuse = true;
    const core = fakeCore({
      set_ollama_host: () => null,
      get_models: () => ["m1"],
      set_allowed_dirs: () => {
        if (refuse) throw "invalid args";
        return null;
      },
    });
    const seen = await mount(core, memoryStorage(JSON.stringify({ allowedDirs: ["/d"] })));
    expect(seen.store!.push).toEqual({ kind: "failed", error: "invalid args" });
    await expect(seen.store!.foldersPushed()).resolves.toBe("invalid args");
    refuse = false;
    let gate: Promise<string | null> | undefined;
    await act(async () => void (gate = seen.store!.foldersPushed(true)));
    await expect(gate).resolves.toBeNull();
    await settle();
    expect(seen.store!.push).toEqual({ kind: "done" });
    expect(core.calls.filter(([n]) => n === "set_allowed_dirs")).toHaveLength(2);
  });

  it("seals at start what an older store held in the clear, with nothing else to save", async () => {
    const record = {
      allowedDirs: [],
      toolRegistry: { mcpServers: [{ id: "s", name: "S", command: "srv", args: [], env: { TOKEN: "t0k" } }], openapiSpecs: [] },
    };
    const core = fakeCore({ seal_secrets: seal, unseal_secrets: unseal, set_allowed_dirs: () => null });
    const storage = memoryStorage(JSON.stringify(record));
    await mount(core, storage);
    expect(JSON.parse(storage.map.get("ombr_settings")!).toolRegistry.mcpServers[0].env).toEqual({ TOKEN: "ombr-sealed:x:k0t" });
    const pushed = core.calls.find(([n]) => n === "set_mcp_servers")![1].servers as { env: unknown }[];
    expect(pushed[0].env).toEqual({ TOKEN: "t0k" });
  });
});
