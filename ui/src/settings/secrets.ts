// Secrets at rest: the stored settings never hold a credential in the clear.
// Before a save every non-empty secret field of every AuthConfig (connections
// and profile overrides) and every value of an MCP server's environment (where
// tokens usually live) is sealed by the core with the user's sealing key; after
// a load the page unseals them. The record in memory and everything sent to the
// core hold the plain values, except a secret the core cannot open now (its key
// store did not answer): that one stays in its sealed form, reads as missing
// (the connection shows as signed out), is written back unchanged and opens at
// a later start. The core never sends a sealed value to a peer.
import type { AuthConfig, UiSettings } from "./types";
import type { Invoke } from "./settings";

export const SECRET_KEYS = [
  "bearer_token",
  "api_key_value",
  "basic_password",
  "client_secret",
  "access_token",
  "refresh_token",
] as const;

// How the core marks a sealed text.
export const SEALED_PREFIX = "ombr-sealed:";

// Every secret text of the record rebuilt by `f`, always in the same order (the
// rest shared, not copied): the secret fields of every AuthConfig and the
// environment values of every MCP server.
function mapSecrets(s: UiSettings, f: (v: string) => string): UiSettings {
  const texts = <T extends Record<string, unknown>>(o: T, keys: readonly string[]): T => {
    const out: Record<string, unknown> = { ...o };
    for (const k of keys) if (typeof o[k] === "string") out[k] = f(o[k]);
    return out as T;
  };
  const isMap = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
  const auth = <T extends { auth?: AuthConfig }>(e: T): T => (isMap(e.auth) ? { ...e, auth: texts(e.auth, SECRET_KEYS) } : e);
  return {
    ...s,
    toolRegistry: {
      ...s.toolRegistry,
      mcpServers: s.toolRegistry.mcpServers.map((e) => {
        const a = auth(e);
        return isMap(e.env) ? { ...a, env: texts(e.env, Object.keys(e.env)) } : a;
      }),
      openapiSpecs: s.toolRegistry.openapiSpecs.map(auth),
    },
    profiles: s.profiles.map((p) =>
      isMap(p.toolAuthOverrides)
        ? {
            ...p,
            toolAuthOverrides: Object.fromEntries(
              Object.entries(p.toolAuthOverrides).map(([id, a]) => [id, isMap(a) ? texts(a, SECRET_KEYS) : a]),
            ),
          }
        : p,
    ),
  };
}

function secretsOf(s: UiSettings, keep: (v: string) => boolean): string[] {
  const found: string[] = [];
  mapSecrets(s, (v) => {
    if (keep(v)) found.push(v);
    return v;
  });
  return found;
}

const replaceSecrets = (s: UiSettings, keep: (v: string) => boolean, next: () => string) =>
  mapSecrets(s, (v) => (keep(v) ? next() : v));

const looksSealed = (v: string) => v.startsWith(SEALED_PREFIX);
const plainSecret = (v: string) => v !== "" && !looksSealed(v);

// Whether an authorization value is a secret still in its sealed form.
export const isSealedSecret = (v: unknown): boolean => typeof v === "string" && looksSealed(v);

// Whether the record holds a secret in the clear (as an older store did).
export const holdsPlainSecrets = (s: UiSettings) => secretsOf(s, plainSecret).length > 0;

// Every secret that `keep` picks, handed to the core's `command` in one call and
// replaced by its answer; when the core cannot answer, replaced by what
// `otherwise` gives.
async function throughCore(
  s: UiSettings,
  keep: (v: string) => boolean,
  command: string,
  invoke: Invoke,
  otherwise: (v: string) => string,
) {
  const found = secretsOf(s, keep);
  if (found.length === 0) return s;
  let answer: string[] | null = null;
  try {
    const r = await invoke<string[]>(command, { texts: found });
    if (Array.isArray(r) && r.length === found.length) answer = r;
  } catch {
    answer = null;
  }
  let i = 0;
  return replaceSecrets(s, keep, () => {
    const v = answer ? answer[i] : otherwise(found[i]);
    i++;
    return v;
  });
}

// The record as it may be stored. Sealed values (ones that could not be opened)
// go as they are; when the core cannot seal (no key), the plain secrets are left
// out of the stored value rather than written in the clear.
export const sealSettings = (s: UiSettings, invoke: Invoke) =>
  throughCore(s, plainSecret, "seal_secrets", invoke, () => "");

// The record with its sealed secrets opened; one that cannot be opened now
// (also when the core does not answer) stays sealed, so nothing is lost.
export const unsealSettings = (s: UiSettings, invoke: Invoke) =>
  throughCore(s, looksSealed, "unseal_secrets", invoke, (v) => v);
