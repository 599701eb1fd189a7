// The OpenAPI and MCP tabs' rules: what a pasted document fills in, how the
// MCP form's texts become arguments and environment, and the server pill.
import { toolIsOn } from "../settings/settings";
import type { AuthConfig, McpServerEntry } from "../settings/types";

export const BUILTIN_SPEC_IDS = ["builtin-wikipedia"];
export const isBuiltinSpec = (id: string) => BUILTIN_SPEC_IDS.includes(id);
export const NO_AUTH: AuthConfig = { type: "none" };

export type Autofill = { title?: string; baseUrl?: string; tokenUrl?: string; authorizationUrl?: string; scope?: string };

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const nonEmptyText = (v: unknown): v is string => typeof v === "string" && v !== "";
const dropSlash = (s: string) => (s.endsWith("/") ? s.slice(0, -1) : s);
const scopeText = (scopes: unknown) => (isObject(scopes) ? Object.keys(scopes).join(" ") : undefined);

export function autofillOpenapiSpec(text: string): Autofill {
  let d: unknown;
  try {
    d = JSON.parse(text);
  } catch {
    return {};
  }
  if (!isObject(d)) return {};
  const out: Autofill = {};
  const info = d.info;
  if (isObject(info) && typeof info.title === "string" && info.title.trim() !== "") out.title = info.title.trim();

  const servers = d.servers;
  if (Array.isArray(servers) && servers.length > 0 && isObject(servers[0]) && nonEmptyText(servers[0].url)) {
    out.baseUrl = dropSlash(servers[0].url.trim());
  } else if (typeof d.host === "string") {
    const scheme = Array.isArray(d.schemes) && d.schemes.length > 0 ? String(d.schemes[0]) : "https";
    const base = typeof d.basePath === "string" ? dropSlash(d.basePath) : "";
    out.baseUrl = `${scheme}://${d.host}${base}`;
  }

  const components = d.components;
  const schemes = isObject(components) && isObject(components.securitySchemes) ? components.securitySchemes : undefined;
  if (schemes) {
    for (const s of Object.values(schemes)) {
      if (!isObject(s) || s.type !== "oauth2" || !isObject(s.flows)) continue;
      const flows = s.flows;
      const flow = ["authorizationCode", "clientCredentials", "password", "implicit"]
        .map((k) => flows[k])
        .find(isObject);
      if (!flow) continue;
      if (nonEmptyText(flow.tokenUrl)) out.tokenUrl = flow.tokenUrl;
      if (nonEmptyText(flow.authorizationUrl)) out.authorizationUrl = flow.authorizationUrl;
      if (flow.scopes !== undefined) {
        const sc = scopeText(flow.scopes);
        if (sc !== undefined) out.scope = sc;
      }
      break;
    }
  }

  const defs = d.securityDefinitions;
  if (out.tokenUrl === undefined && isObject(defs)) {
    const all = Object.values(defs).filter(isObject).filter((x) => x.type === "oauth2");
    const withToken = all.find((x) => typeof x.tokenUrl === "string");
    if (withToken) {
      out.tokenUrl = withToken.tokenUrl as string;
      if (typeof withToken.authorizationUrl === "string") out.authorizationUrl = withToken.authorizationUrl;
      const sc = scopeText(withToken.scopes);
      if (sc !== undefined) out.scope = sc;
    }
    if (out.authorizationUrl === undefined) {
      const withAuth = all.find((x) => typeof x.authorizationUrl === "string");
      if (withAuth) {
        out.authorizationUrl = withAuth.authorizationUrl as string;
        if (out.scope === undefined) {
          const sc = scopeText(withAuth.scopes);
          if (sc !== undefined) out.scope = sc;
        }
      }
    }
  }
  return out;
}

export type SpecForm = { title: string; baseUrl: string; doc: string; auth: AuthConfig };

// The form after an edit of its document: blank fields filled from it, and an
// authorization turned into OAuth 2.0 when the document names a token URL.
export function applyAutofill(form: SpecForm, doc: string): SpecForm {
  const f = autofillOpenapiSpec(doc);
  const next: SpecForm = { ...form, doc };
  if (f.title !== undefined && form.title.trim() === "") next.title = f.title;
  if (f.baseUrl !== undefined && form.baseUrl.trim() === "") next.baseUrl = f.baseUrl;
  if (f.tokenUrl !== undefined) {
    const a = form.auth;
    const fill = (cur: string | undefined, found: string | undefined) => (cur ? cur : (found ?? ""));
    next.auth = {
      ...a,
      type: "oauth2",
      token_url: fill(a.token_url, f.tokenUrl),
      authorization_url: fill(a.authorization_url, f.authorizationUrl),
      scope: fill(a.scope, f.scope),
    };
  }
  return next;
}

export const splitArgs = (text: string): string[] => (text.trim() === "" ? [] : text.trim().split(/\s+/));

export function parseEnv(text: string): Record<string, string> {
  const env: Record<string, string> = {};
  for (const line of text.split("\n")) {
    const at = line.indexOf("=");
    const key = (at < 0 ? line : line.slice(0, at)).trim();
    if (key === "") continue;
    env[key] = at < 0 ? "" : line.slice(at + 1).trim();
  }
  return env;
}

export const isRemote = (command: string) => command.startsWith("http");

export type McpStatus = {
  id: string;
  name: string;
  command: string;
  args: string[];
  connected: boolean;
  tool_count: number;
  tools: { name: string; description?: string }[];
  error?: string | null;
};

export const emptyStatus = (e: McpServerEntry): McpStatus => ({
  id: e.id,
  name: e.name,
  command: e.command,
  args: e.args,
  connected: false,
  tool_count: 0,
  tools: [],
  error: null,
});

export type Pill = { text: string; color: string };

export function mcpPill(s: McpStatus, e: McpServerEntry): Pill {
  if (s.connected) {
    const on = s.tools.filter((t) => toolIsOn(e.enabledTools, t.name)).length;
    return { text: on === s.tool_count ? `✓ ${s.tool_count} tools` : `✓ ${on}/${s.tool_count} tools`, color: "#4ade80" };
  }
  if (s.error) return { text: "✕ Error", color: "#f87171" };
  return { text: "Not active", color: "#888" };
}

export const METHOD_COLORS: Record<string, string> = {
  GET: "#4ade80",
  POST: "#60a5fa",
  PUT: "#fb923c",
  PATCH: "#facc15",
  DELETE: "#f87171",
};
export const methodColor = (m: string) => METHOD_COLORS[m.toUpperCase()] ?? "#888";
