import { describe, expect, it } from "vitest";
import { sealSettings, unsealSettings } from "./secrets";
import { defaultSettings, type Invoke } from "./settings";
import type { UiSettings } from "./types";

// A stand-in for the core's sealing: reversible, and visibly not the clear text.
// Like the core, it gives back as they are a sealed text it cannot open (here
// one ending in "!") and one handed to seal_secrets again.
const fakeCore = (fail = false): { invoke: Invoke; calls: string[]; sent: string[][] } => {
  const calls: string[] = [];
  const sent: string[][] = [];
  const invoke: Invoke = async <T,>(name: string, args: Record<string, unknown> = {}) => {
    calls.push(name);
    if (fail) throw "No key for stored secrets is available";
    const texts = args.texts as string[];
    sent.push(texts);
    const sealed = (t: string) => t.startsWith("ombr-sealed:v1:");
    if (name === "seal_secrets") return texts.map((t) => (t && !sealed(t) ? `ombr-sealed:v1:${btoa(t)}` : t)) as T;
    return texts.map((t) => (sealed(t) && !t.endsWith("!") ? atob(t.slice(15)) : t)) as T;
  };
  return { invoke, calls, sent };
};

const record = (): UiSettings => ({
  ...defaultSettings(),
  toolRegistry: {
    mcpServers: [
      { id: "m", name: "m", command: "https://x", args: [], env: {}, auth: { type: "oauth2", client_id: "cid", client_secret: "S1", access_token: "A1", refresh_token: "" } },
      { id: "e", name: "e", command: "npx", args: ["-y", "srv"], env: { GITHUB_TOKEN: "S5", EMPTY: "" } },
    ],
    openapiSpecs: [
      { id: "o", title: "o", base_url: "", spec_json: "{}", auth: { type: "basic", basic_username: "ada", basic_password: "S2" } },
      { id: "n", title: "n", base_url: "", spec_json: "{}" },
    ],
  },
  profiles: [
    {
      id: "p",
      name: "p",
      systemPrompt: "",
      model: "",
      enabledTools: {},
      enabledMcpServerIds: [],
      enabledOpenapiSpecIds: [],
      maxTools: 30,
      toolAuthOverrides: { o: { type: "bearer", bearer_token: "S3" }, m: { type: "apikey", api_key_header: "X-Key", api_key_value: "S4" } },
    },
  ],
});

describe("secrets at rest", () => {
  it("seals every secret of connections and overrides, and opens them again", async () => {
    const core = fakeCore();
    const plain = record();
    const sealed = await sealSettings(plain, core.invoke);
    const text = JSON.stringify(sealed);
    for (const secret of ["S1", "A1", "S2", "S3", "S4", "S5"]) expect(text).not.toContain(`"${secret}"`);
    // What is not secret stays readable; empty values stay empty.
    expect(sealed.toolRegistry.mcpServers[0].auth).toMatchObject({ client_id: "cid", refresh_token: "" });
    expect(Object.keys(sealed.toolRegistry.mcpServers[1].env)).toEqual(["GITHUB_TOKEN", "EMPTY"]);
    expect(sealed.toolRegistry.mcpServers[1].env.EMPTY).toBe("");
    expect(sealed.profiles[0].toolAuthOverrides!.m.api_key_header).toBe("X-Key");
    expect(plain).toEqual(record()); // the record in memory is untouched
    expect(await unsealSettings(sealed, core.invoke)).toEqual(plain);
    expect(core.calls).toEqual(["seal_secrets", "unseal_secrets"]);
  });

  it("asks the core nothing when there is nothing to seal or open", async () => {
    const core = fakeCore();
    const s = defaultSettings();
    expect(await sealSettings(s, core.invoke)).toBe(s);
    expect(await unsealSettings(record(), core.invoke)).toEqual(record()); // plain values pass
    expect(core.calls).toEqual([]);
  });

  it("keeps what cannot be opened now sealed through a load and a save, and opens it later", async () => {
    const lost = "ombr-sealed:v1:lost!";
    const stored = record();
    stored.toolRegistry.mcpServers[0].auth!.access_token = lost;
    stored.profiles[0].toolAuthOverrides!.o.bearer_token = lost;

    // The key store does not answer at all: every sealed value stays as it is.
    for (const core of [fakeCore(), fakeCore(true)]) {
      const opened = await unsealSettings(stored, core.invoke);
      expect(opened.toolRegistry.mcpServers[0].auth!.access_token).toBe(lost);
      expect(opened.profiles[0].toolAuthOverrides!.o.bearer_token).toBe(lost);
      expect(opened.toolRegistry.mcpServers[0].auth!.client_secret).toBe("S1");
    }

    // Saved again: the sealed text is written back unchanged and only the plain
    // secrets are handed to the core.
    const core = fakeCore();
    const opened = await unsealSettings(stored, core.invoke);
    const resaved = await sealSettings(opened, core.invoke);
    expect(resaved.toolRegistry.mcpServers[0].auth!.access_token).toBe(lost);
    expect(resaved.profiles[0].toolAuthOverrides!.o.bearer_token).toBe(lost);
    expect(core.sent[1]).not.toContain(lost);
    expect(core.sent[1]).toHaveLength(4); // S1, S5, S2, S4

    // Without a key: the plain secrets are left out, never stored in clear, and
    // the sealed one still survives.
    const noKey = fakeCore(true);
    const text = JSON.stringify(await sealSettings(opened, noKey.invoke));
    for (const secret of ["S1", "S2", "S4", "S5"]) expect(text).not.toContain(`"${secret}"`);
    expect(text).toContain(lost);

    // Once the key can be had, what was kept opens.
    const later = stored.toolRegistry.mcpServers[0].auth!;
    later.access_token = `ombr-sealed:v1:${btoa("A9")}`;
    expect((await unsealSettings(stored, fakeCore().invoke)).toolRegistry.mcpServers[0].auth!.access_token).toBe("A9");
  });

  it("treats every MCP environment value as a secret, whatever its state", async () => {
    const sealedEnv = (v: string) => `ombr-sealed:v1:${btoa(v)}`;
    const cases: { what: string; env: Record<string, string>; fail?: boolean; stored: Record<string, string>; opened: Record<string, string> }[] = [
      {
        what: "plain values from an older store are read as they are and sealed on save",
        env: { TOKEN: "t0k", HOST: "h" },
        stored: { TOKEN: sealedEnv("t0k"), HOST: sealedEnv("h") },
        opened: { TOKEN: "t0k", HOST: "h" },
      },
      {
        what: "sealed values open; an empty value stays empty",
        env: { TOKEN: sealedEnv("t0k"), EMPTY: "" },
        stored: { TOKEN: sealedEnv("t0k"), EMPTY: "" },
        opened: { TOKEN: "t0k", EMPTY: "" },
      },
      {
        what: "one that cannot be opened now stays sealed",
        env: { TOKEN: "ombr-sealed:v1:lost!" },
        stored: { TOKEN: "ombr-sealed:v1:lost!" },
        opened: { TOKEN: "ombr-sealed:v1:lost!" },
      },
      {
        what: "without a key a plain value is left out, never stored in the clear",
        env: { TOKEN: "t0k" },
        fail: true,
        stored: { TOKEN: "" },
        opened: { TOKEN: "t0k" },
      },
    ];
    for (const c of cases) {
      const s: UiSettings = {
        ...defaultSettings(),
        toolRegistry: { mcpServers: [{ id: "e", name: "e", command: "srv", args: [], env: c.env }], openapiSpecs: [] },
      };
      const core = fakeCore(c.fail);
      const opened = await unsealSettings(s, core.invoke);
      expect(opened.toolRegistry.mcpServers[0].env, c.what).toEqual(c.opened);
      expect((await sealSettings(opened, core.invoke)).toolRegistry.mcpServers[0].env, c.what).toEqual(c.stored);
    }
  });
});
