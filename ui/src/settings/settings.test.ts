import { describe, expect, it } from "vitest";
import {
  applyTokenRefresh,
  dedupeById,
  defaultSettings,
  effectiveAllowedDirs,
  effectiveChatParams,
  effectiveEnabledTools,
  effectiveHost,
  effectiveMcpServers,
  effectiveOpenapiSpecs,
  effectiveSystemPromptBase,
  mergeBuiltinSpecs,
  mergeModels,
  migrateSettings,
  pickModel,
  profileConnections,
  profileToolSwitches,
  refreshJobsToken,
  settingsFromText,
  switchedOffMcpTools,
  type Invoke,
} from "./settings";
import { DEFAULT_CHAT_PROMPT } from "../prompts/texts";
import { wikipediaEntry } from "../services/wikipedia";
import type { McpServerEntry, OpenApiSpecEntry, Profile, UiSettings } from "./types";

const server = (id: string, extra: Partial<McpServerEntry> = {}): McpServerEntry => ({
  id,
  name: `srv ${id}`,
  command: "node",
  args: [],
  env: {},
  auth: { type: "none" },
  ...extra,
});
const spec = (id: string, extra: Partial<OpenApiSpecEntry> = {}): OpenApiSpecEntry => ({
  id,
  title: `svc ${id}`,
  base_url: "http://127.0.0.1:1",
  spec_json: "{}",
  ...extra,
});
const profile = (id: string, extra: Partial<Profile> = {}): Profile => ({
  id,
  name: id,
  systemPrompt: "P",
  model: "",
  enabledTools: {},
  enabledMcpServerIds: [],
  enabledOpenapiSpecIds: [],
  maxTools: 30,
  ...extra,
});

// A fake core that records the commands and answers from a table.
function recorder(answers: Record<string, unknown> = {}) {
  const calls: [string, unknown][] = [];
  const invoke: Invoke = async <T,>(name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    const a = answers[name];
    if (a instanceof Error) throw a.message;
    if (a === undefined) throw `Command ${name} not found`;
    return (typeof a === "function" ? a(args) : a) as T;
  };
  return { calls, invoke };
}

const defaultsWithWikipedia = (): UiSettings => {
  const d = defaultSettings();
  return { ...d, toolRegistry: { mcpServers: [], openapiSpecs: [wikipediaEntry()] } };
};

describe("dedupeById", () => {
  it("keeps the first entry of each id, whatever the later ones hold", () => {
    expect(dedupeById([spec("a"), spec("b"), spec("a", { title: "other" }), spec("b"), spec("c")])).toEqual([
      spec("a"),
      spec("b"),
      spec("c"),
    ]);
    expect(dedupeById([])).toEqual([]);
  });
});

describe("migrateSettings", () => {
  it.each([null, 5, "text", true, [1, 2]])("turns the non-object %j into an empty registry", (v) => {
    expect(migrateSettings(v)).toEqual({ toolRegistry: { mcpServers: [], openapiSpecs: [] }, profiles: [] });
  });

  it("returns a value that has a registry unchanged", () => {
    const v = { toolRegistry: { mcpServers: [server("x")], openapiSpecs: [] }, mcpServers: [server("y")] };
    expect(migrateSettings(v)).toBe(v);
  });

  it("gathers the older shape's connections into one registry and the profiles' choices into ids", () => {
    const old = {
      host: "http://h:1",
      mcpServers: [server("s1")],
      openapiSpecs: [spec("o1")],
      profiles: [
        { id: "p1", name: "A", mcpServers: [server("s1", { name: "copy" }), server("s2")], openapiSpecs: [spec("o2")] },
        { id: "p2", name: "B", mcpServers: [server("s1", { name: "another" })] },
      ],
    };
    expect(migrateSettings(old)).toEqual({
      host: "http://h:1",
      toolRegistry: { mcpServers: [server("s1"), server("s2")], openapiSpecs: [spec("o1"), spec("o2")] },
      profiles: [
        { id: "p1", name: "A", enabledMcpServerIds: ["s1", "s2"], enabledOpenapiSpecIds: ["o2"] },
        { id: "p2", name: "B", enabledMcpServerIds: ["s1"], enabledOpenapiSpecIds: [] },
      ],
    });
    expect(migrateSettings({})).toEqual({ toolRegistry: { mcpServers: [], openapiSpecs: [] }, profiles: [] });
  });
});

describe("mergeBuiltinSpecs", () => {
  it("puts a missing built-in entry first, enabled", () => {
    expect(mergeBuiltinSpecs([spec("a")])).toEqual([wikipediaEntry(), spec("a")]);
    expect(mergeBuiltinSpecs([])).toEqual([wikipediaEntry()]);
  });

  it("replaces every stored copy in place, keeping only its enabled switch", () => {
    const edited = spec("builtin-wikipedia", { title: "Mine", auth: { type: "bearer", bearer_token: "t" }, enabled: false });
    expect(mergeBuiltinSpecs([spec("a"), edited, spec("builtin-wikipedia")])).toEqual([
      spec("a"),
      wikipediaEntry(false),
      { ...wikipediaEntry(), enabled: undefined },
    ]);
  });
});

describe("settingsFromText", () => {
  it.each([
    ["nothing stored", null],
    ["not JSON", "{oops"],
    ["a registry list that is not a list", JSON.stringify({ toolRegistry: { mcpServers: 5, openapiSpecs: [] } })],
    ["profiles that are not a list", JSON.stringify({ profiles: "none" })],
    ["an older shape whose list is not a list", JSON.stringify({ mcpServers: {} })],
    ["models that are not a list", JSON.stringify({ models: "llama" })],
    ["folders that are not a list", JSON.stringify({ allowedDirs: "/home" })],
    ["tool switches that are not a map", JSON.stringify({ enabledTools: [] })],
  ])("gives the defaults with the built-in service for %s", (_what, text) => {
    expect(settingsFromText(text)).toEqual(defaultsWithWikipedia());
  });

  it("lays the stored keys over the defaults whole and fills the profiles' id lists", () => {
    const s = settingsFromText(
      JSON.stringify({
        host: "http://gpu:11434",
        enabledTools: { web_search: false },
        toolRegistry: { openapiSpecs: [spec("x"), spec("builtin-wikipedia", { enabled: false, title: "T" })] },
        profiles: [{ id: "p", name: "P" }],
      }),
    );
    expect(s.host).toBe("http://gpu:11434");
    expect(s.maxTools).toBe(30);
    expect(s.enabledTools).toEqual({ web_search: false }); // replaced, not merged
    expect(effectiveEnabledTools(s).read_file).not.toBe(false);
    expect(s.toolRegistry).toEqual({ mcpServers: [], openapiSpecs: [spec("x"), wikipediaEntry(false)] });
    expect(s.profiles).toEqual([{ id: "p", name: "P", enabledMcpServerIds: [], enabledOpenapiSpecIds: [] }]);
    expect(s.allowedDirs).toBeUndefined();
  });

  it("migrates an older stored shape on load", () => {
    const s = settingsFromText(
      JSON.stringify({ mcpServers: [server("s")], profiles: [{ id: "a", mcpServers: [server("s")] }, { id: "b", mcpServers: [server("s")] }] }),
    );
    expect(s.toolRegistry.mcpServers).toEqual([server("s")]);
    expect(s.toolRegistry.openapiSpecs).toEqual([wikipediaEntry()]);
    expect(s.profiles.map((p) => p.enabledMcpServerIds)).toEqual([["s"], ["s"]]);
  });
});

describe("effective values", () => {
  const base: UiSettings = {
    ...defaultSettings(),
    host: "http://global:1",
    allowedDirs: ["/g"],
    enabledTools: { web_search: false },
    chatParams: { style: "creative", responseLength: "auto", contextSize: "short" },
    toolRegistry: {
      mcpServers: [server("m1"), server("m2", { auth: { type: "bearer", bearer_token: "own" } })],
      openapiSpecs: [spec("o1"), spec("o2", { enabled: false }), spec("o3", { auth: { type: "apikey", api_key_header: "K", api_key_value: "own" } })],
    },
    profiles: [
      profile("bare"),
      profile("full", {
        host: "http://prof:2",
        allowedDirs: [],
        systemPrompt: "",
        enabledTools: { read_file: false },
        enabledOpenapiSpecIds: ["o2", "o3"],
        chatParams: { style: "precise", responseLength: "long", contextSize: "long" },
        toolAuthOverrides: { m2: { type: "bearer", bearer_token: "over" }, o3: { type: "none" } },
      }),
      profile("emptyhost", { host: "", enabledOpenapiSpecIds: [] }),
    ],
  };
  const as = (id: string | null): UiSettings => ({ ...base, activeProfileId: id });

  it("without a profile are the global ones", () => {
    const s = as(null);
    expect(effectiveHost(s)).toBe("http://global:1");
    expect(effectiveAllowedDirs(s)).toEqual(["/g"]);
    expect(effectiveAllowedDirs({ ...s, allowedDirs: undefined })).toEqual([]);
    expect(effectiveEnabledTools(s)).toEqual({ web_search: false });
    expect(effectiveSystemPromptBase(s)).toBe(DEFAULT_CHAT_PROMPT);
    expect(effectiveChatParams(s).style).toBe("creative");
    expect(effectiveChatParams({ ...s, chatParams: undefined })).toEqual({ style: "balanced", responseLength: "auto", contextSize: "short" });
    expect(effectiveOpenapiSpecs(s).map((e) => e.id)).toEqual(["o1", "o3"]);
    expect(effectiveMcpServers(s)).toEqual(base.toolRegistry.mcpServers);
    // An id that no profile has counts as no profile.
    expect(effectiveHost(as("gone"))).toBe("http://global:1");
  });

  it("with a profile take its values, overrides and choice of services", () => {
    const s = as("full");
    expect(effectiveHost(s)).toBe("http://prof:2");
    expect(effectiveAllowedDirs(s)).toEqual([]); // present, though empty
    expect(effectiveEnabledTools(s)).toEqual({ read_file: false });
    expect(effectiveSystemPromptBase(s)).toBe(""); // an empty prompt counts
    expect(effectiveChatParams(s).style).toBe("precise");
    // o2 is chosen but disabled; o3 takes the override.
    expect(effectiveOpenapiSpecs(s)).toEqual([spec("o3", { auth: { type: "none" } })]);
    expect(effectiveMcpServers(s)).toEqual([server("m1"), server("m2", { auth: { type: "bearer", bearer_token: "over" } })]);
  });

  it("with a sparse profile fall back to the global ones", () => {
    expect(effectiveHost(as("emptyhost"))).toBe("http://global:1");
    expect(effectiveAllowedDirs(as("bare"))).toEqual(["/g"]);
    expect(effectiveChatParams(as("bare")).style).toBe("creative");
    expect(effectiveSystemPromptBase(as("bare"))).toBe("P");
    expect(effectiveOpenapiSpecs(as("emptyhost"))).toEqual([]);
  });
});

describe("a profile's connections and tool switches, for the chat and for jobs", () => {
  const registry = {
    openapiSpecs: [spec("o1"), spec("o2", { enabled: false }), spec("o3")],
    mcpServers: [server("m1", { enabledTools: { a: false, b: true, c: false } }), server("m2", { enabledTools: { d: false } }), server("m3")],
  };
  it.each<[string, Profile | undefined, string[], string[], string[]]>([
    ["no profile: every service switched on, every server", undefined, ["o1", "o3"], ["m1", "m2", "m3"], ["a", "c", "d"]],
    [
      "a profile: those it lists, in registry order; a listed service switched off stays out",
      profile("p", { enabledOpenapiSpecIds: ["o3", "o2"], enabledMcpServerIds: ["m3", "m2"] }),
      ["o3"],
      ["m2", "m3"],
      ["d"],
    ],
    ["a profile that lists none: none", profile("p"), [], [], []],
    ["ids of connections no longer stored: nothing", profile("p", { enabledOpenapiSpecIds: ["gone"], enabledMcpServerIds: ["gone"] }), [], [], []],
  ])("%s", (_, p, specs, servers, off) => {
    const c = profileConnections(p, registry);
    expect(c.specs.map((e) => e.id)).toEqual(specs);
    expect(c.servers.map((e) => e.id)).toEqual(servers);
    expect(switchedOffMcpTools(c.servers)).toEqual(off);
  });

  it("the switches: the profile's own map for both; without one, the chat takes the global map and a job none", () => {
    const global = { web_search: false };
    const own = profile("p", { enabledTools: { read_file: false } });
    const { enabledTools: _, ...bare } = own;
    const mapless = bare as Profile; // an older stored profile
    expect([undefined, own, mapless].map((p) => profileToolSwitches(p, global, "chat"))).toEqual([global, { read_file: false }, global]);
    expect([undefined, own, mapless].map((p) => profileToolSwitches(p, global, "job"))).toEqual([global, { read_file: false }, {}]);
  });
});

describe("models", () => {
  it("keeps fetched names first, then names known before", () => {
    expect(mergeModels(["b", "a"], ["a", "hand", "old"])).toEqual(["b", "a", "hand", "old"]);
    expect(pickModel("a", ["b", "a"])).toBe("a");
    expect(pickModel("gone", ["b", "a"])).toBe("b");
    expect(pickModel("x", [])).toBe("");
  });
});

describe("token refresh", () => {
  const s: UiSettings = {
    ...defaultsWithWikipedia(),
    toolRegistry: {
      mcpServers: [server("id1", { auth: { type: "oauth2", client_id: "c", access_token: "old" } }), server("id2")],
      openapiSpecs: [spec("id1"), spec("id3", { auth: { type: "oauth2", access_token: "x" } })],
    },
    profiles: [
      profile("p1", { toolAuthOverrides: { id1: { type: "oauth2", refresh_token: "r", access_token: "old" } } }),
      profile("p2", { toolAuthOverrides: { id3: { type: "bearer" } } }),
      profile("p3"),
    ],
  };

  it("sets the new token on every entry and override of the id, other fields kept", () => {
    const n = applyTokenRefresh(s, "id1", "new");
    expect(n.toolRegistry.mcpServers).toEqual([
      server("id1", { auth: { type: "oauth2", client_id: "c", access_token: "new" } }),
      server("id2"),
    ]);
    expect(n.toolRegistry.openapiSpecs).toEqual([spec("id1", { auth: { type: "none", access_token: "new" } }), s.toolRegistry.openapiSpecs[1]]);
    expect(n.profiles[0].toolAuthOverrides).toEqual({ id1: { type: "oauth2", refresh_token: "r", access_token: "new" } });
    expect(n.profiles.slice(1)).toEqual(s.profiles.slice(1));
    expect(applyTokenRefresh(s, "nobody", "t")).toEqual(s);
  });

  it("saves the token into the stored jobs that hold the connection, one call each", async () => {
    const jobs = [
      { id: "j1", profile_context: { openapi_specs: [{ id: "id1", auth: { type: "oauth2", access_token: "old" } }], mcp_servers: [] } },
      { id: "j2", profile_context: null },
      { id: "j3", profile_context: { openapi_specs: [], mcp_servers: [{ id: "other" }, { id: "id1" }] } },
      { id: "j4", profile_context: { openapi_specs: [{ id: "zz" }] } },
    ];
    const { calls, invoke } = recorder({ get_jobs: jobs, save_job: new Error("disk full") });
    await refreshJobsToken(invoke, "id1", "new");
    expect(calls).toEqual([
      ["get_jobs", {}],
      ["save_job", { job: { id: "j1", profile_context: { openapi_specs: [{ id: "id1", auth: { type: "oauth2", access_token: "new" } }], mcp_servers: [] } } }],
      ["save_job", { job: { id: "j3", profile_context: { openapi_specs: [], mcp_servers: [{ id: "other" }, { id: "id1", auth: { type: "none", access_token: "new" } }] } } }],
    ]);
    const failing = recorder({ get_jobs: new Error("x") });
    await expect(refreshJobsToken(failing.invoke, "id1", "t")).resolves.toBeUndefined();
  });
});
