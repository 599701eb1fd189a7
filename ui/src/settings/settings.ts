// The settings record's rules: defaults, loading with migration of older stored
// shapes, the built-in services, and the values in force while a profile is
// active. Pure functions; the store (store.tsx) holds the current record.
import { DEFAULT_CHAT_PROMPT } from "../prompts/texts";
import { builtinSpecs } from "../services/wikipedia";
import { FACTORY_CHAT_PARAMS, type ChatParams } from "../chat-params/params";
import type { AuthConfig, McpServerEntry, OpenApiSpecEntry, Profile, ToolRegistry, UiSettings } from "./types";

export const SETTINGS_KEY = "ombr_settings";
export const DEFAULT_HOST = "http://localhost:11434";

export function defaultSettings(): UiSettings {
  return {
    host: DEFAULT_HOST,
    maxTools: 30,
    webSearchResults: 10,
    numGPULayers: null,
    models: [],
    enabledTools: { read_file: true, list_files: true, web_search: true },
    toolRegistry: { mcpServers: [], openapiSpecs: [] },
    profiles: [],
    activeProfileId: null,
  };
}

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

function listOf(v: unknown, what: string): unknown[] {
  if (v === undefined) return [];
  if (!Array.isArray(v)) throw new Error(`${what} is not a list`);
  return v;
}

// The list without the later entries whose id was already seen.
export function dedupeById<T extends { id: string }>(entries: T[]): T[] {
  const seen = new Set<string>();
  return entries.filter((e) => {
    if (seen.has(e.id)) return false;
    seen.add(e.id);
    return true;
  });
}

// Brings an older stored shape (connections listed at the top and inside each
// profile) to the current one with one registry. Throws on a list that is not one.
export function migrateSettings(stored: unknown): Json {
  if (!isObject(stored)) return { toolRegistry: { mcpServers: [], openapiSpecs: [] }, profiles: [] };
  if ("toolRegistry" in stored) return stored;
  const profiles = listOf(stored.profiles, "profiles").map((p) => {
    if (!isObject(p)) throw new Error("a profile is not an object");
    return p;
  });
  const gather = (key: "mcpServers" | "openapiSpecs") =>
    dedupeById(
      [listOf(stored[key], key), ...profiles.map((p) => listOf(p[key], key))].flat() as { id: string }[],
    );
  const { mcpServers: _m, openapiSpecs: _o, ...rest } = stored;
  return {
    ...rest,
    toolRegistry: { mcpServers: gather("mcpServers"), openapiSpecs: gather("openapiSpecs") },
    profiles: profiles.map((p) => {
      const { mcpServers, openapiSpecs, ...keep } = p;
      return {
        ...keep,
        enabledMcpServerIds: listOf(mcpServers, "mcpServers").map((e) => (e as { id: string }).id),
        enabledOpenapiSpecIds: listOf(openapiSpecs, "openapiSpecs").map((e) => (e as { id: string }).id),
      };
    }),
  };
}

// The stored OpenAPI list with the built-in services in place: a stored entry
// with a built-in id keeps only its `enabled` switch; a missing one goes first.
export function mergeBuiltinSpecs(stored: OpenApiSpecEntry[]): OpenApiSpecEntry[] {
  let list = stored;
  for (const builtin of builtinSpecs()) {
    if (list.some((e) => e.id === builtin.id)) {
      list = list.map((e) => (e.id === builtin.id ? { ...builtin, enabled: e.enabled } : e));
    } else {
      list = [builtin, ...list];
    }
  }
  return list;
}

// The record from the stored text (null when nothing is stored). Whatever cannot
// be read gives the defaults with the built-in services alone.
export function settingsFromText(text: string | null): UiSettings {
  try {
    const migrated = migrateSettings(text === null ? {} : JSON.parse(text));
    const s = { ...defaultSettings(), ...migrated } as UiSettings;
    const reg = s.toolRegistry;
    if (!isObject(reg)) throw new Error("toolRegistry is not an object");
    const profiles = listOf(s.profiles, "profiles") as Profile[];
    listOf(s.models, "models");
    listOf(s.allowedDirs, "allowedDirs");
    if (!isObject(s.enabledTools)) throw new Error("enabledTools is not a map");
    return {
      ...s,
      toolRegistry: {
        ...reg,
        mcpServers: listOf(reg.mcpServers, "mcpServers") as McpServerEntry[],
        openapiSpecs: mergeBuiltinSpecs(listOf(reg.openapiSpecs, "openapiSpecs") as OpenApiSpecEntry[]),
      },
      profiles: profiles.map((p) => {
        if (!isObject(p)) throw new Error("a profile is not an object");
        return {
          ...p,
          enabledMcpServerIds: p.enabledMcpServerIds ?? [],
          enabledOpenapiSpecIds: p.enabledOpenapiSpecIds ?? [],
        };
      }),
    };
  } catch {
    const d = defaultSettings();
    return { ...d, toolRegistry: { ...d.toolRegistry, openapiSpecs: mergeBuiltinSpecs([]) } };
  }
}

// The stored record as the page finds it (sealed secrets still sealed: see secrets.ts).
export function loadSettings(storage: Pick<Storage, "getItem"> = localStorage): UiSettings {
  let text: string | null = null;
  try {
    text = storage.getItem(SETTINGS_KEY);
  } catch {
    text = null;
  }
  return settingsFromText(text);
}

export function activeProfile(s: UiSettings): Profile | undefined {
  if (s.activeProfileId === null || s.activeProfileId === undefined) return undefined;
  return s.profiles.find((p) => p.id === s.activeProfileId);
}

// The values in force: the active profile's where it has them, else the global ones.
export function effectiveHost(s: UiSettings): string {
  const p = activeProfile(s);
  return p?.host ? p.host : s.host;
}

export function effectiveAllowedDirs(s: UiSettings): string[] {
  return activeProfile(s)?.allowedDirs ?? s.allowedDirs ?? [];
}

// The built-in tool switches under profile p (none: the global switches). The
// chat and the job editor part ways over a profile that holds no map of its
// own: the chat takes the global switches (the settings' rule for every value
// a profile lacks), the job editor takes no switches at all, every tool on.
export function profileToolSwitches(
  p: Profile | undefined,
  global: Record<string, boolean>,
  use: "chat" | "job",
): Record<string, boolean> {
  if (!p) return global;
  return p.enabledTools ?? (use === "chat" ? global : {});
}

export function effectiveEnabledTools(s: UiSettings): Record<string, boolean> {
  return profileToolSwitches(activeProfile(s), s.enabledTools ?? {}, "chat");
}

// A switch map counts an absent name as on.
export const toolIsOn = (map: Record<string, boolean> | undefined, name: string) => map?.[name] !== false;

// The connections a profile may use (none: no profile, all of them): the
// OpenAPI services it lists that are not switched off, and the MCP servers it
// lists, in registry order. The chat names these to the model, the push hands
// these services to the core, and the job editor offers these to a job.
export type Connections = { specs: OpenApiSpecEntry[]; servers: McpServerEntry[] };

export function profileConnections(p: Profile | undefined, registry: ToolRegistry): Connections {
  const specIds = p ? new Set(p.enabledOpenapiSpecIds ?? []) : null;
  const serverIds = p ? new Set(p.enabledMcpServerIds ?? []) : null;
  return {
    specs: registry.openapiSpecs.filter((e) => e.enabled !== false && (specIds === null || specIds.has(e.id))),
    servers: registry.mcpServers.filter((e) => serverIds === null || serverIds.has(e.id)),
  };
}

// The MCP tools the servers' own switches turn off (model-facing names), in
// each map's order, servers in list order.
export const switchedOffMcpTools = (servers: McpServerEntry[]): string[] =>
  servers.flatMap((e) =>
    Object.entries(e.enabledTools ?? {})
      .filter(([, on]) => on === false)
      .map(([name]) => name),
  );

export function effectiveSystemPromptBase(s: UiSettings): string {
  const p = activeProfile(s);
  return p && typeof p.systemPrompt === "string" ? p.systemPrompt : DEFAULT_CHAT_PROMPT;
}

export function effectiveChatParams(s: UiSettings): ChatParams {
  return activeProfile(s)?.chatParams ?? s.chatParams ?? { ...FACTORY_CHAT_PARAMS };
}

const noAuth = (): AuthConfig => ({ type: "none" });

// A connection's authorization under the profile: its override when it has one.
export function effectiveAuth(p: Profile | undefined, id: string, own: AuthConfig | undefined): AuthConfig | undefined {
  return p?.toolAuthOverrides?.[id] ?? own;
}

// The OpenAPI services in force: the profile's, with its authorization overrides.
export function effectiveOpenapiSpecs(s: UiSettings): OpenApiSpecEntry[] {
  const p = activeProfile(s);
  return profileConnections(p, s.toolRegistry).specs.map((e) => {
    const auth = effectiveAuth(p, e.id, e.auth);
    return auth === e.auth ? e : { ...e, auth };
  });
}

// Every MCP server goes to the core; the per-turn choice is made when sending.
export function effectiveMcpServers(s: UiSettings): McpServerEntry[] {
  const p = activeProfile(s);
  return s.toolRegistry.mcpServers.map((e) => {
    const auth = effectiveAuth(p, e.id, e.auth);
    return auth === e.auth ? e : { ...e, auth };
  });
}

export type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

// Fetched names in the server's order, then the known names it did not report.
export function mergeModels(fetched: string[], known: string[]): string[] {
  return [...fetched, ...known.filter((m) => !fetched.includes(m))];
}

// The chat's model after a refresh: kept when fetched, else the first fetched.
export function pickModel(selected: string, fetched: string[]): string {
  return fetched.includes(selected) ? selected : (fetched[0] ?? "");
}

const withToken = (auth: AuthConfig | undefined, token: string): AuthConfig => ({
  ...(auth ?? noAuth()),
  access_token: token,
});

// The record after a connector refreshed the token of connection `specId`.
export function applyTokenRefresh(s: UiSettings, specId: string, token: string): UiSettings {
  return {
    ...s,
    toolRegistry: {
      mcpServers: s.toolRegistry.mcpServers.map((e) => (e.id === specId ? { ...e, auth: withToken(e.auth, token) } : e)),
      openapiSpecs: s.toolRegistry.openapiSpecs.map((e) =>
        e.id === specId ? { ...e, auth: withToken(e.auth, token) } : e,
      ),
    },
    profiles: s.profiles.map((p) =>
      p.toolAuthOverrides && specId in p.toolAuthOverrides
        ? { ...p, toolAuthOverrides: { ...p.toolAuthOverrides, [specId]: withToken(p.toolAuthOverrides[specId], token) } }
        : p,
    ),
  };
}

type JobConnection = { id: string; auth?: AuthConfig };
type StoredJob = { profile_context?: { openapi_specs?: JobConnection[]; mcp_servers?: JobConnection[] } | null };

// Saves the new token into every stored job whose settings snapshot holds the
// connection; each failure is ignored.
export async function refreshJobsToken(invoke: Invoke, specId: string, token: string): Promise<void> {
  let jobs: StoredJob[];
  try {
    jobs = await invoke<StoredJob[]>("get_jobs");
  } catch {
    return;
  }
  const patch = (list: JobConnection[] | undefined) =>
    list?.map((c) => (c.id === specId ? { ...c, auth: withToken(c.auth, token) } : c));
  const holds = (list: JobConnection[] | undefined) => !!list?.some((c) => c.id === specId);
  await Promise.all(
    jobs
      .filter((j) => j.profile_context && (holds(j.profile_context.openapi_specs) || holds(j.profile_context.mcp_servers)))
      .map((j) => {
        const ctx = j.profile_context!;
        const job = {
          ...j,
          profile_context: {
            ...ctx,
            ...(ctx.openapi_specs ? { openapi_specs: patch(ctx.openapi_specs) } : {}),
            ...(ctx.mcp_servers ? { mcp_servers: patch(ctx.mcp_servers) } : {}),
          },
        };
        return invoke("save_job", { job }).catch(() => {});
      }),
  );
}

// Random base-36 digits: the ids of profiles and conversation rows.
export const newInterfaceId = () => Math.random().toString(36).slice(2);
