import { describe, expect, it } from "vitest";
import { sealSettings, unsealSettings } from "./secrets";
import { defaultSettings, type Invoke } from "./settings";
import type { UiSettings } from "./types";

// A stand-in for the core's sealing: reversible, and visibly not the clear text.
const fakeCore = (fail = false): { invoke: Invoke; calls: string[] } => {
  const calls: string[] = [];
  const invoke: Invoke = async <T,>(name: string, args: Record<string, unknown> = {}) => {
    calls.push(name);
    if (fail) throw "No key for stored secrets is available";
    const texts = args.texts as string[];
    if (name === "seal_secrets") return texts.map((t) => (t ? `ombr-sealed:v1:${btoa(t)}` : "")) as T;
    return texts.map((t) => (t.startsWith("ombr-sealed:v1:") ? (t.endsWith("!") ? "" : atob(t.slice(15))) : t)) as T;
  };
  return { invoke, calls };
};

const record = (): UiSettings => ({
  ...defaultSettings(),
  toolRegistry: {
    mcpServers: [
      { id: "m", name: "m", command: "https://x", args: [], env: {}, auth: { type: "oauth2", client_id: "cid", client_secret: "S1", access_token: "A1", refresh_token: "" } },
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
    for (const secret of ["S1", "A1", "S2", "S3", "S4"]) expect(text).not.toContain(`"${secret}"`);
    // What is not secret stays readable; empty values stay empty.
    expect(sealed.toolRegistry.mcpServers[0].auth).toMatchObject({ client_id: "cid", refresh_token: "" });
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

  it("reads what cannot be opened as empty, and stores nothing in clear when sealing fails", async () => {
    const s = record();
    s.toolRegistry.mcpServers[0].auth!.access_token = "ombr-sealed:v1:lost!";
    const opened = await unsealSettings(s, fakeCore().invoke);
    expect(opened.toolRegistry.mcpServers[0].auth!.access_token).toBe("");
    expect(opened.toolRegistry.mcpServers[0].auth!.client_secret).toBe("S1");

    const noKey = fakeCore(true);
    expect((await unsealSettings(s, noKey.invoke)).toolRegistry.mcpServers[0].auth!.access_token).toBe("");
    const stored = JSON.stringify(await sealSettings(record(), noKey.invoke));
    for (const secret of ["S1", "A1", "S2", "S3", "S4"]) expect(stored).not.toContain(`"${secret}"`);
  });
});
