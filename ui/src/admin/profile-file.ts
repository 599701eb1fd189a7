// A profile written to a JSON file and read back: the file never holds a
// secret, and a file is checked before its profile joins the settings.
import { SECRET_KEYS } from "../settings/secrets";
import type { AuthConfig, Profile, UiSettings } from "../settings/types";

export const EXPORT_VERSION = 1;

// The only fields of an authorization override a file carries.
const KEPT_AUTH_KEYS = [
  "type",
  "api_key_header",
  "token_url",
  "client_id",
  "scope",
  "authorization_url",
  "basic_username",
] as const;

export function cutAuth(a: AuthConfig): Partial<AuthConfig> {
  const out: Record<string, string> = {};
  for (const k of KEPT_AUTH_KEYS) if (k in a) out[k] = a[k];
  return out;
}

export type ProfileFile = { ombrevia_export_version: number; exported_at: string; profile: Record<string, unknown> };

export function exportProfile(p: Profile, now: Date = new Date()): ProfileFile {
  const profile: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(p)) {
    if (k === "toolAuthOverrides" && v && typeof v === "object") {
      profile[k] = Object.fromEntries(
        Object.entries(v as Record<string, AuthConfig>)
          .filter(([, a]) => a && typeof a === "object")
          .map(([id, a]) => [id, cutAuth(a)]),
      );
    } else {
      profile[k] = v;
    }
  }
  return { ombrevia_export_version: EXPORT_VERSION, exported_at: now.toISOString(), profile };
}

export const exportText = (p: Profile, now?: Date) => JSON.stringify(exportProfile(p, now), null, 2);

// The proposed file name: every character but an ASCII letter, digit, "_" or
// "-" turned into "_", lower-cased.
export const exportFileName = (name: string) => name.replace(/[^A-Za-z0-9_-]/gu, "_").toLowerCase() + ".json";

export const READ_FAILED = "Could not read file.";
export const NOT_JSON = "File is not valid JSON.";
export const NOT_A_PROFILE = "Not a valid Ombrevia profile file.";

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown) => typeof v === "string";
const textList = (v: unknown) => Array.isArray(v) && v.every(isText);
const boolMap = (v: unknown) => isObject(v) && Object.values(v).every((b) => typeof b === "boolean");

// The fields the pages later read as lists, maps, numbers or texts: a file that
// holds one of another type is refused rather than breaking a page.
function shapeHolds(p: Json): boolean {
  const optional: [string, (v: unknown) => boolean][] = [
    ["model", isText],
    ["enabledTools", boolMap],
    ["enabledMcpServerIds", textList],
    ["enabledOpenapiSpecIds", textList],
    ["maxTools", (v) => typeof v === "number" && Number.isFinite(v)],
    ["chatParams", isObject],
    ["contextVars", (v) => Array.isArray(v) && v.every((c) => isObject(c) && isText(c.name) && isText(c.value))],
    ["host", isText],
    ["allowedDirs", textList],
    ["toolAuthOverrides", (v) => isObject(v) && Object.values(v).every((a) => isObject(a) && isText(a.type) && Object.values(a).every(isText))],
  ];
  return optional.every(([k, ok]) => p[k] === undefined || ok(p[k]));
}

const holdsSecret = (a: AuthConfig | undefined) => !!a && SECRET_KEYS.some((k) => typeof a[k] === "string" && a[k] !== "");

// An override read from a file holds no secret: put over a connection of this
// installation that has one, it would sign that connection out. Such entries
// are left out; the connection keeps its own authorization.
function keptOverrides(overrides: Record<string, AuthConfig>, s: UiSettings): Record<string, AuthConfig> {
  const own = new Map<string, AuthConfig | undefined>(
    [...s.toolRegistry.mcpServers, ...s.toolRegistry.openapiSpecs].map((e) => [e.id, e.auth]),
  );
  return Object.fromEntries(Object.entries(overrides).filter(([id, a]) => holdsSecret(a) || !holdsSecret(own.get(id))));
}

export type ImportResult = { settings: UiSettings; profile: Profile } | { error: string };

// The working copy with the file's profile added under a fresh id, or the
// message that refuses the file.
export function importProfileText(s: UiSettings, text: string, newId: string): ImportResult {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { error: NOT_JSON };
  }
  if (!isObject(v) || v.ombrevia_export_version !== EXPORT_VERSION) return { error: NOT_A_PROFILE };
  const p = v.profile;
  if (!isObject(p) || !isText(p.name) || !isText(p.systemPrompt) || !shapeHolds(p)) return { error: NOT_A_PROFILE };
  const name = p.name as string;
  const profile = {
    ...p,
    id: newId,
    name: s.profiles.some((q) => q.name === name) ? `${name} (imported)` : name,
    enabledMcpServerIds: (p.enabledMcpServerIds as string[] | undefined) ?? [],
    enabledOpenapiSpecIds: (p.enabledOpenapiSpecIds as string[] | undefined) ?? [],
    enabledTools: (p.enabledTools as Record<string, boolean> | undefined) ?? {},
    maxTools: (p.maxTools as number | undefined) ?? s.maxTools,
  } as Profile;
  if (profile.toolAuthOverrides) profile.toolAuthOverrides = keptOverrides(profile.toolAuthOverrides, s);
  return { settings: { ...s, profiles: [...s.profiles, profile] }, profile };
}
