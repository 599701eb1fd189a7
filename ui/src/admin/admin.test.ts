import { describe, expect, it } from "vitest";
import { defaultSettings } from "../settings/settings";
import type { AuthConfig, Profile, UiSettings } from "../settings/types";
import {
  addModel,
  gpuNote,
  openWorkingCopy,
  sandboxFolders,
  step,
  withFolders,
  withMcpServers,
  withOpenapiSpecs,
} from "./working-copy";
import { exportFileName, exportProfile, exportText, importProfileText } from "./profile-file";
import { applyAutofill, autofillOpenapiSpec, mcpPill, parseEnv, splitArgs, type McpStatus, type SpecForm } from "./connections";

const profile = (over: Partial<Profile> = {}): Profile => ({
  id: "p1",
  name: "Work",
  systemPrompt: "Be brief.",
  model: "llama3:8b",
  enabledTools: { write_file: false },
  enabledMcpServerIds: ["m0"],
  enabledOpenapiSpecIds: [],
  maxTools: 20,
  ...over,
});
const mcp = (id: string, auth?: AuthConfig) => ({ id, name: id, command: "srv", args: [], env: {}, ...(auth ? { auth } : {}) });
const spec = (id: string) => ({ id, title: id, base_url: "http://x", spec_json: "{}" });

function settings(over: Partial<UiSettings> = {}): UiSettings {
  return {
    ...defaultSettings(),
    toolRegistry: { mcpServers: [mcp("m0")], openapiSpecs: [spec("s0")] },
    profiles: [profile(), profile({ id: "p2", name: "Home", enabledMcpServerIds: [] })],
    ...over,
  };
}

describe("working copy", () => {
  it("is a copy: changing it, its model list included, leaves the settings alone", () => {
    const s = settings({ models: ["a"] });
    const copy = openWorkingCopy(s);
    copy.models.push("b");
    const changed = withFolders(copy, ["/tmp"]);
    expect(s.models).toEqual(["a"]);
    expect(s.allowedDirs).toBeUndefined();
    expect(changed.allowedDirs).toEqual(["/tmp"]);
  });

  it("new connection ids go to the active profile only, once", () => {
    const s = settings({ activeProfileId: "p1" });
    const m = withMcpServers(s, [mcp("m0"), mcp("m1")]);
    expect(m.profiles.map((p) => p.enabledMcpServerIds)).toEqual([["m0", "m1"], []]);
    expect(m.toolRegistry.mcpServers.map((e) => e.id)).toEqual(["m0", "m1"]);
    // a list that only drops an entry adds nothing
    expect(withMcpServers(m, [mcp("m1")]).profiles[0].enabledMcpServerIds).toEqual(["m0", "m1"]);
    const o = withOpenapiSpecs(s, [spec("s1")]);
    expect(o.profiles.map((p) => p.enabledOpenapiSpecIds)).toEqual([["s1"], []]);
    // an edited service comes back under a new id at the end
    expect(withOpenapiSpecs(o, [spec("s2")]).profiles[0].enabledOpenapiSpecIds).toEqual(["s1", "s2"]);
  });

  it("without an active profile new ids touch no profile", () => {
    const s = settings();
    expect(withMcpServers(s, [mcp("m0"), mcp("m9")]).profiles).toBe(s.profiles);
  });

  it("the Sandbox edits the active profile's folders, else the global ones", () => {
    const global = withFolders(settings({ allowedDirs: ["/a"] }), ["/a", "/b"]);
    expect(global.allowedDirs).toEqual(["/a", "/b"]);
    const active = settings({ allowedDirs: ["/a"], activeProfileId: "p2" });
    expect(sandboxFolders(active)).toEqual([]);
    const changed = withFolders(active, ["/c"]);
    expect(changed.allowedDirs).toEqual(["/a"]);
    expect(changed.profiles[1].allowedDirs).toEqual(["/c"]);
    expect(sandboxFolders(changed)).toEqual(["/c"]);
  });

  it("steppers, model names and the GPU note", () => {
    expect([step(5, -5, 5, 100), step(100, 5, 5, 100), step(30, 5, 5, 100)]).toEqual([5, 100, 35]);
    expect(addModel(["a"], " a ")).toEqual(["a"]);
    expect(addModel(["a"], "  ")).toEqual(["a"]);
    expect(addModel(["a"], " b ")).toEqual(["a", "b"]);
    expect([0, 1, 12, 999, 1200].map(gpuNote)).toEqual([
      "CPU only.",
      "1 layers on GPU, rest on CPU.",
      "12 layers on GPU, rest on CPU.",
      "All layers on GPU.",
      "All layers on GPU.",
    ]);
  });
});

const ALL_SECRETS = {
  bearer_token: "S-bearer",
  api_key_value: "S-apikey",
  basic_password: "S-basic",
  client_secret: "S-client",
  access_token: "S-access",
  refresh_token: "S-refresh",
};

describe("profile export", () => {
  it("writes the version, the time and the profile with its keys as stored", () => {
    const p = profile({ contextVars: [{ name: "units", value: "metric" }], host: "http://h:1" });
    const file = exportProfile(p, new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)));
    expect(Object.keys(file)).toEqual(["ombrevia_export_version", "exported_at", "profile"]);
    expect(file.ombrevia_export_version).toBe(1);
    expect(file.exported_at).toBe("2026-01-02T03:04:05.006Z");
    expect(Object.keys(file.profile)).toEqual(Object.keys(p));
    expect(file.profile).toEqual(p);
    expect(exportText(p).split("\n")[1]).toBe('  "ombrevia_export_version": 1,');
  });

  it.each(["none", "bearer", "apikey", "basic", "oauth2"])("never writes a secret of a %s override", (type) => {
    const auth: AuthConfig = {
      type,
      api_key_header: "X-Key",
      basic_username: "me",
      authorization_url: "https://a/auth",
      token_url: "https://a/token",
      client_id: "cid",
      scope: "read",
      extra_field: "S-extra",
      ...ALL_SECRETS,
    };
    const text = exportText(profile({ toolAuthOverrides: { s0: auth } }));
    expect(text).not.toMatch(/S-/);
    expect(JSON.parse(text).profile.toolAuthOverrides.s0).toEqual({
      type,
      api_key_header: "X-Key",
      token_url: "https://a/token",
      client_id: "cid",
      scope: "read",
      authorization_url: "https://a/auth",
      basic_username: "me",
    });
  });

  it("a bearer override becomes its type alone", () => {
    const p = profile({ toolAuthOverrides: { s0: { type: "bearer", bearer_token: "t" } } });
    expect(exportProfile(p).profile.toolAuthOverrides).toEqual({ s0: { type: "bearer" } });
  });

  it.each([
    ["My Profile #2", "my_profile__2.json"],
    ["Code-Assistant_v1", "code-assistant_v1.json"],
    ["Café ☕", "caf___.json"],
  ])("proposes for %s the file name %s", (name, file) => {
    expect(exportFileName(name)).toBe(file);
  });
});

describe("profile import", () => {
  const file = (p: Record<string, unknown>, version: unknown = 1) =>
    JSON.stringify({ ombrevia_export_version: version, exported_at: "2026-01-01T00:00:00.000Z", profile: p });
  const minimal = { name: "Reader", systemPrompt: "Read." };
  const NOT_JSON = "File is not valid JSON.";
  const NOT_A_PROFILE = "Not a valid Ombrevia profile file.";

  it.each<[string, string, string]>([
    ["not JSON", "{", NOT_JSON],
    ["null", "null", NOT_A_PROFILE],
    ["a list", "[]", NOT_A_PROFILE],
    ["version as text", file(minimal, "1"), NOT_A_PROFILE],
    ["version 2", file(minimal, 2), NOT_A_PROFILE],
    ["no profile", JSON.stringify({ ombrevia_export_version: 1 }), NOT_A_PROFILE],
    ["name not text", file({ ...minimal, name: 3 }), NOT_A_PROFILE],
    ["no system prompt", file({ name: "x" }), NOT_A_PROFILE],
    // types the pages would trip over later
    ["enabledTools a list", file({ ...minimal, enabledTools: ["read_file"] }), NOT_A_PROFILE],
    ["enabledTools with a text switch", file({ ...minimal, enabledTools: { read_file: "no" } }), NOT_A_PROFILE],
    ["server ids a text", file({ ...minimal, enabledMcpServerIds: "m0" }), NOT_A_PROFILE],
    ["service ids with a number", file({ ...minimal, enabledOpenapiSpecIds: [1] }), NOT_A_PROFILE],
    ["maxTools a text", file({ ...minimal, maxTools: "30" }), NOT_A_PROFILE],
    ["model a number", file({ ...minimal, model: 7 }), NOT_A_PROFILE],
    ["contextVars an object", file({ ...minimal, contextVars: { name: "x" } }), NOT_A_PROFILE],
    ["chatParams a text", file({ ...minimal, chatParams: "balanced" }), NOT_A_PROFILE],
    ["allowedDirs a text", file({ ...minimal, allowedDirs: "/tmp" }), NOT_A_PROFILE],
    ["an override without type", file({ ...minimal, toolAuthOverrides: { s0: {} } }), NOT_A_PROFILE],
  ])("refuses %s", (_, text, error) => {
    const s = settings();
    const r = importProfileText(s, text, "new");
    expect(r).toEqual({ error });
  });

  it("fills the missing lists, map and limit, under a fresh id", () => {
    const s = settings({ maxTools: 45 });
    const r = importProfileText(s, file({ ...minimal, id: "old" }), "fresh");
    if ("error" in r) throw new Error(r.error);
    expect(r.profile).toEqual({
      ...minimal,
      id: "fresh",
      enabledMcpServerIds: [],
      enabledOpenapiSpecIds: [],
      enabledTools: {},
      maxTools: 45,
    });
    expect(r.settings.profiles.map((p) => p.id)).toEqual(["p1", "p2", "fresh"]);
    expect(s.profiles).toHaveLength(2);
  });

  it("three imports of one file: its name, then twice with ' (imported)'", () => {
    let s = settings();
    const names: string[] = [];
    for (const id of ["a", "b", "c"]) {
      const r = importProfileText(s, file(minimal), id);
      if ("error" in r) throw new Error(r.error);
      s = r.settings;
      names.push(r.profile.name);
    }
    expect(names).toEqual(["Reader", "Reader (imported)", "Reader (imported)"]);
  });

  it("a round trip gives the same settings, a new id and no secrets", () => {
    const own = { type: "bearer", bearer_token: "secret" };
    const s = settings({
      toolRegistry: { mcpServers: [mcp("m0", own)], openapiSpecs: [spec("s0")] },
    });
    const p = profile({ toolAuthOverrides: { s0: { type: "apikey", api_key_header: "X", api_key_value: "k" } } });
    const r = importProfileText({ ...s, profiles: [p] }, exportText(p), "p9");
    if ("error" in r) throw new Error(r.error);
    expect(r.profile).toEqual({ ...p, id: "p9", name: "Work (imported)", toolAuthOverrides: { s0: { type: "apikey", api_key_header: "X" } } });
  });

  it("leaves out overrides that would sign out a connection holding a secret", () => {
    const s = settings({
      toolRegistry: {
        mcpServers: [mcp("m0", { type: "oauth2", client_id: "c", access_token: "tok" })],
        openapiSpecs: [spec("s0"), { ...spec("s1"), auth: { type: "none" } }],
      },
    });
    const overrides = {
      m0: { type: "oauth2", client_id: "c" }, // m0 holds a token: dropped
      s0: { type: "bearer" }, // s0 holds nothing: kept
      s1: { type: "basic", basic_username: "u" },
      gone: { type: "bearer" }, // not in this installation: kept
    };
    const r = importProfileText(s, file({ ...minimal, toolAuthOverrides: overrides }), "n");
    if ("error" in r) throw new Error(r.error);
    expect(Object.keys(r.profile.toolAuthOverrides!)).toEqual(["s0", "s1", "gone"]);
  });
});

describe("OpenAPI document fill-in", () => {
  it.each<[string, unknown, ReturnType<typeof autofillOpenapiSpec>]>([
    ["Swagger 2 host and base path", { swagger: "2.0", host: "api.example.org", basePath: "/v1/" }, { baseUrl: "https://api.example.org/v1" }],
    ["Swagger 2 scheme", { host: "h", schemes: ["http"], info: { title: "  T  " } }, { title: "T", baseUrl: "http://h" }],
    ["first server, one slash dropped", { servers: [{ url: " http://a/b/ " }, { url: "http://c" }] }, { baseUrl: "http://a/b" }],
    ["empty server url falls back to host", { servers: [{ url: "" }], host: "h" }, { baseUrl: "https://h" }],
    ["blank title", { info: { title: "  " } }, {}],
    [
      "authorization code before implicit",
      {
        components: {
          securitySchemes: {
            key: { type: "apiKey" },
            oa: {
              type: "oauth2",
              flows: {
                implicit: { authorizationUrl: "https://i/auth", scopes: { x: "" } },
                authorizationCode: { authorizationUrl: "https://c/auth", tokenUrl: "https://c/token", scopes: { a: "", b: "" } },
              },
            },
          },
        },
      },
      { tokenUrl: "https://c/token", authorizationUrl: "https://c/auth", scope: "a b" },
    ],
    [
      "Swagger 2 definitions",
      {
        securityDefinitions: {
          imp: { type: "oauth2", flow: "implicit", authorizationUrl: "https://s/auth", scopes: { r: "" } },
          acc: { type: "oauth2", flow: "application", tokenUrl: "https://s/token", scopes: { w: "" } },
        },
      },
      { tokenUrl: "https://s/token", scope: "w", authorizationUrl: "https://s/auth" },
    ],
  ])("%s", (_, doc, want) => {
    expect(autofillOpenapiSpec(JSON.stringify(doc))).toEqual(want);
  });

  it("not JSON fills nothing", () => {
    expect(autofillOpenapiSpec("title: x")).toEqual({});
  });

  const doc = JSON.stringify({
    info: { title: "Doc" },
    servers: [{ url: "http://doc" }],
    components: { securitySchemes: { o: { type: "oauth2", flows: { clientCredentials: { tokenUrl: "https://t" } } } } },
  });
  it("fills only blank fields and turns a bearer authorization into OAuth 2.0", () => {
    const form: SpecForm = { title: "Mine", baseUrl: "", doc: "", auth: { type: "bearer", bearer_token: "b", scope: "own" } };
    expect(applyAutofill(form, doc)).toEqual({
      title: "Mine",
      baseUrl: "http://doc",
      doc,
      auth: { type: "oauth2", bearer_token: "b", token_url: "https://t", authorization_url: "", scope: "own" },
    });
  });

  it("a document with only an authorization URL leaves the authorization", () => {
    const only = JSON.stringify({ securityDefinitions: { o: { type: "oauth2", authorizationUrl: "https://a" } } });
    const form: SpecForm = { title: "", baseUrl: "", doc: "", auth: { type: "none" } };
    expect(applyAutofill(form, only).auth).toEqual({ type: "none" });
  });
});

describe("MCP form and status", () => {
  it("arguments split at runs of blanks", () => {
    expect(splitArgs("  -y \t  pkg  ")).toEqual(["-y", "pkg"]);
    expect(splitArgs("   ")).toEqual([]);
  });

  it("environment lines", () => {
    expect(parseEnv("A=1=2\nB\n=x\n A = y \nA=3")).toEqual({ A: "3", B: "" });
    expect(parseEnv("A=1=2\nB\n=x")).toEqual({ A: "1=2", B: "" });
  });

  const status = (over: Partial<McpStatus>): McpStatus => ({
    id: "m0",
    name: "m0",
    command: "srv",
    args: [],
    connected: true,
    tool_count: 5,
    tools: ["a", "b", "c", "d", "e"].map((name) => ({ name })),
    error: null,
    ...over,
  });
  it.each<[string, Partial<McpStatus>, Record<string, boolean> | undefined, string]>([
    ["all on", {}, undefined, "✓ 5 tools"],
    ["two off", {}, { a: false, c: false, z: true }, "✓ 3/5 tools"],
    ["error", { connected: false, error: "spawn failed" }, undefined, "✕ Error"],
    ["not active", { connected: false }, undefined, "Not active"],
  ])("pill: %s", (_, over, enabledTools, text) => {
    expect(mcpPill(status(over), { ...mcp("m0"), enabledTools }).text).toBe(text);
  });
});
