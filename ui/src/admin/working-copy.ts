// The admin panel edits a working copy of the settings; nothing reaches the
// store before "Done". These are the rules by which the tabs change the copy.
import { activeProfile } from "../settings/settings";
import type { McpServerEntry, OpenApiSpecEntry, Profile, UiSettings } from "../settings/types";

// The copy taken when the panel opens (its model list a list of its own).
export function openWorkingCopy(s: UiSettings): UiSettings {
  return { ...s, models: [...s.models] };
}

function addToActive(
  copy: UiSettings,
  key: "enabledMcpServerIds" | "enabledOpenapiSpecIds",
  before: { id: string }[],
  after: { id: string }[],
): Profile[] {
  const p = activeProfile(copy);
  if (!p) return copy.profiles;
  const known = new Set(before.map((e) => e.id));
  const fresh = after.map((e) => e.id).filter((id) => !known.has(id) && !p[key].includes(id));
  if (fresh.length === 0) return copy.profiles;
  return copy.profiles.map((q) => (q.id === p.id ? { ...q, [key]: [...q[key], ...fresh] } : q));
}

// A new MCP server list; its new ids join the active profile's servers.
export function withMcpServers(copy: UiSettings, list: McpServerEntry[]): UiSettings {
  return {
    ...copy,
    toolRegistry: { ...copy.toolRegistry, mcpServers: list },
    profiles: addToActive(copy, "enabledMcpServerIds", copy.toolRegistry.mcpServers, list),
  };
}

// A new OpenAPI service list; its new ids join the active profile's services.
export function withOpenapiSpecs(copy: UiSettings, list: OpenApiSpecEntry[]): UiSettings {
  return {
    ...copy,
    toolRegistry: { ...copy.toolRegistry, openapiSpecs: list },
    profiles: addToActive(copy, "enabledOpenapiSpecIds", copy.toolRegistry.openapiSpecs, list),
  };
}

// The folders the Sandbox tab edits: the active profile's (none of its own
// reads as empty), else the global ones.
export function sandboxFolders(copy: UiSettings): string[] {
  const p = activeProfile(copy);
  return p ? (p.allowedDirs ?? []) : (copy.allowedDirs ?? []);
}

export function withFolders(copy: UiSettings, dirs: string[]): UiSettings {
  const p = activeProfile(copy);
  if (!p) return { ...copy, allowedDirs: dirs };
  return withProfile(copy, { ...p, allowedDirs: dirs });
}

// Replaces the profile with the same id.
export function withProfile(copy: UiSettings, p: Profile): UiSettings {
  return { ...copy, profiles: copy.profiles.map((q) => (q.id === p.id ? p : q)) };
}

// Steppers keep their value within bounds.
export const step = (v: number, by: number, min: number, max: number) => Math.min(max, Math.max(min, v + by));

// A model name typed in the Models tab; a listed or empty name changes nothing.
export function addModel(models: string[], name: string): string[] {
  const n = name.trim();
  return n === "" || models.includes(n) ? models : [...models, n];
}

export function gpuNote(layers: number): string {
  if (layers <= 0) return "CPU only.";
  if (layers >= 999) return "All layers on GPU.";
  return `${layers} layers on GPU, rest on CPU.`;
}
