// Secrets at rest: the stored settings never hold a credential in the clear.
// Before a save every non-empty secret field of every AuthConfig (connections
// and profile overrides) is sealed by the core with the user's sealing key; after
// a load the page unseals them. The record in memory and everything sent to the
// core hold the plain values.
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

// Every AuthConfig of the record rebuilt by `f` (the rest shared, not copied).
export function mapAuths(s: UiSettings, f: (a: AuthConfig) => AuthConfig): UiSettings {
  const auth = <T extends { auth?: AuthConfig }>(e: T): T =>
    e.auth && typeof e.auth === "object" ? { ...e, auth: f(e.auth) } : e;
  return {
    ...s,
    toolRegistry: {
      ...s.toolRegistry,
      mcpServers: s.toolRegistry.mcpServers.map(auth),
      openapiSpecs: s.toolRegistry.openapiSpecs.map(auth),
    },
    profiles: s.profiles.map((p) =>
      p.toolAuthOverrides && typeof p.toolAuthOverrides === "object"
        ? {
            ...p,
            toolAuthOverrides: Object.fromEntries(
              Object.entries(p.toolAuthOverrides).map(([id, a]) => [id, a && typeof a === "object" ? f(a) : a]),
            ),
          }
        : p,
    ),
  };
}

function secretsOf(s: UiSettings, keep: (v: string) => boolean): string[] {
  const found: string[] = [];
  mapAuths(s, (a) => {
    for (const k of SECRET_KEYS) if (typeof a[k] === "string" && keep(a[k])) found.push(a[k]);
    return a;
  });
  return found;
}

function replaceSecrets(s: UiSettings, keep: (v: string) => boolean, next: () => string): UiSettings {
  return mapAuths(s, (a) => {
    const out = { ...a };
    for (const k of SECRET_KEYS) if (typeof a[k] === "string" && keep(a[k])) out[k] = next();
    return out;
  });
}

const nonEmpty = (v: string) => v !== "";
const looksSealed = (v: string) => v.startsWith(SEALED_PREFIX);

// The record as it may be stored. When the core cannot seal (no key), the
// secrets are left out of the stored value rather than written in the clear.
export async function sealSettings(s: UiSettings, invoke: Invoke): Promise<UiSettings> {
  const plain = secretsOf(s, nonEmpty);
  if (plain.length === 0) return s;
  let sealed: string[] | null = null;
  try {
    const r = await invoke<string[]>("seal_secrets", { texts: plain });
    if (Array.isArray(r) && r.length === plain.length) sealed = r;
  } catch {
    sealed = null;
  }
  let i = 0;
  return replaceSecrets(s, nonEmpty, () => (sealed ? sealed[i++] : ""));
}

// The record with its sealed secrets opened; one that cannot be opened reads as
// empty (the connection then shows as signed out).
export async function unsealSettings(s: UiSettings, invoke: Invoke): Promise<UiSettings> {
  const sealed = secretsOf(s, looksSealed);
  if (sealed.length === 0) return s;
  let plain: string[] | null = null;
  try {
    const r = await invoke<string[]>("unseal_secrets", { texts: sealed });
    if (Array.isArray(r) && r.length === sealed.length) plain = r;
  } catch {
    plain = null;
  }
  let i = 0;
  return replaceSecrets(s, looksSealed, () => (plain ? plain[i++] : ""));
}
