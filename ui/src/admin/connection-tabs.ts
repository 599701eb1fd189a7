// The OpenAPI and MCP tabs' state and its rules: what the core holds and
// answered, the add and edit forms, the open entries; and the edits a tab
// makes to its list in the panel's working copy. Pure; the tabs hold the state
// and talk to the core.
//
// A tab's calls to the core can take long (an MCP server may need a minute to
// start) and others can end meanwhile, so a list edit is a change applied to
// the list as it is when the call ends, never a whole list taken before it.
import type { AuthConfig, OpenApiSpecEntry } from "../settings/types";
import { NO_AUTH, applyAutofill, type McpStatus, type SpecForm } from "./connections";

export type ListEdit<T> = (list: T[]) => T[];

export const appended =
  <T>(entry: T): ListEdit<T> =>
  (list) => [...list, entry];

export const removed =
  (id: string) =>
  <T extends { id: string }>(list: T[]): T[] =>
    list.filter((e) => e.id !== id);

export const changed =
  <T extends { id: string }>(id: string, fields: Partial<T>): ListEdit<T> =>
  (list) => list.map((e) => (e.id === id ? { ...e, ...fields } : e));

// An edited service is registered anew: the old entry goes, the new one joins the end.
export const replaced =
  (oldId: string | null, entry: OpenApiSpecEntry): ListEdit<OpenApiSpecEntry> =>
  (list) => [...list.filter((e) => e.id !== oldId), entry];

const toggledIn = (list: string[], id: string) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]);
const withoutId = (list: string[], id: string) => list.filter((x) => x !== id);

// --- the MCP tab

export type McpForm = { name: string; command: string; args: string; env: string; auth: AuthConfig };
export const EMPTY_MCP_FORM: McpForm = { name: "", command: "", args: "", env: "", auth: NO_AUTH };

export type McpTabState = {
  // what the core reports of its servers
  statuses: McpStatus[];
  // the services the core holds: their operations come before MCP tools
  services: { id: string; title: string; tools: { name: string }[] }[];
  // the add form: shown, its fields (kept when it is cancelled), a call on its way, its error
  adding: boolean;
  form: McpForm;
  busy: boolean;
  error: string;
  expanded: string[];
  // servers being reconnected
  reconnecting: string[];
};

export const initialMcpTab: McpTabState = {
  statuses: [],
  services: [],
  adding: false,
  form: EMPTY_MCP_FORM,
  busy: false,
  error: "",
  expanded: [],
  reconnecting: [],
};

export type McpTabAction =
  | { type: "listed"; statuses: McpStatus[] }
  | { type: "services"; services: McpTabState["services"] }
  | { type: "status"; status: McpStatus }
  | { type: "removed"; id: string }
  | { type: "expand"; id: string }
  | { type: "reconnecting"; id: string; on: boolean }
  | { type: "form"; fields: Partial<McpForm> }
  | { type: "open-form" }
  | { type: "cancel-form" }
  | { type: "adding" }
  | { type: "added"; status: McpStatus }
  | { type: "add-failed"; error: string };

const putStatus = (all: McpStatus[], s: McpStatus) =>
  all.some((x) => x.id === s.id) ? all.map((x) => (x.id === s.id ? s : x)) : [...all, s];

export function mcpTab(s: McpTabState, a: McpTabAction): McpTabState {
  switch (a.type) {
    case "listed":
      return { ...s, statuses: a.statuses };
    case "services":
      return { ...s, services: a.services };
    case "status":
      return { ...s, statuses: putStatus(s.statuses, a.status) };
    case "removed":
      return { ...s, statuses: s.statuses.filter((x) => x.id !== a.id) };
    case "expand":
      return { ...s, expanded: toggledIn(s.expanded, a.id) };
    case "reconnecting":
      return { ...s, reconnecting: a.on ? [...withoutId(s.reconnecting, a.id), a.id] : withoutId(s.reconnecting, a.id) };
    case "form":
      return { ...s, form: { ...s.form, ...a.fields } };
    case "open-form":
      return { ...s, adding: true };
    case "cancel-form":
      return { ...s, adding: false, error: "" };
    case "adding":
      return { ...s, busy: true, error: "" };
    case "added":
      return { ...s, statuses: putStatus(s.statuses, a.status), adding: false, form: EMPTY_MCP_FORM, busy: false };
    case "add-failed":
      return { ...s, busy: false, error: a.error };
  }
}

// --- the OpenAPI tab

// A service as the core describes it, with its operations.
export type ServiceSummary = {
  id: string;
  title: string;
  base_url: string;
  tool_count: number;
  tools: { name: string; description?: string; method: string; path: string }[];
};

export const EMPTY_SPEC_FORM: SpecForm = { title: "", baseUrl: "", doc: "", auth: NO_AUTH };

export type OpenApiTabState = {
  // the services the core holds, once it has answered
  summaries: ServiceSummary[];
  listed: boolean;
  // Services the core does not hold (an active profile leaves them out of the
  // push, the first push has not ended yet, or one was switched on here), read
  // from their documents without registering: "asking" until the answer (and
  // after a failure: it is not asked again), null when a document gives none.
  read: Record<string, ServiceSummary | null | "asking">;
  // the form: adding a service, or editing the one with this id
  adding: boolean;
  editing: string | null;
  form: SpecForm;
  busy: boolean;
  error: string;
  expanded: string[];
};

export const initialOpenApiTab: OpenApiTabState = {
  summaries: [],
  listed: false,
  read: {},
  adding: false,
  editing: null,
  form: EMPTY_SPEC_FORM,
  busy: false,
  error: "",
  expanded: [],
};

export type OpenApiTabAction =
  | { type: "listed"; summaries: ServiceSummary[] }
  | { type: "asking"; ids: string[] }
  | { type: "read"; ids: string[]; got: ServiceSummary[] }
  | { type: "expand"; id: string }
  | { type: "open-add" }
  | { type: "open-edit"; entry: OpenApiSpecEntry }
  | { type: "close-form" }
  | { type: "fields"; fields: Partial<SpecForm> }
  // the document edited: blank fields filled from it (applyAutofill)
  | { type: "doc"; doc: string }
  | { type: "registering" }
  | { type: "registered"; oldId: string | null; summary: ServiceSummary }
  | { type: "register-failed"; error: string }
  | { type: "removed"; id: string };

const closedForm = (s: OpenApiTabState): OpenApiTabState => ({ ...s, form: EMPTY_SPEC_FORM, error: "", editing: null, adding: false });

export function openApiTab(s: OpenApiTabState, a: OpenApiTabAction): OpenApiTabState {
  switch (a.type) {
    case "listed":
      return { ...s, summaries: a.summaries, listed: true };
    case "asking":
      return { ...s, read: { ...s.read, ...Object.fromEntries(a.ids.map((id) => [id, "asking"])) } };
    case "read":
      return { ...s, read: { ...s.read, ...Object.fromEntries(a.ids.map((id) => [id, a.got.find((x) => x.id === id) ?? null])) } };
    case "expand":
      return { ...s, expanded: toggledIn(s.expanded, a.id) };
    case "open-add":
      return { ...s, adding: true };
    case "open-edit": {
      const e = a.entry;
      const form = { title: e.title, baseUrl: e.base_url, doc: e.spec_json, auth: e.auth ?? NO_AUTH };
      return { ...s, form, error: "", adding: false, editing: e.id };
    }
    case "close-form":
      return closedForm(s);
    case "fields":
      return { ...s, form: { ...s.form, ...a.fields } };
    case "doc":
      return { ...s, form: applyAutofill(s.form, a.doc) };
    case "registering":
      return { ...s, busy: true, error: "" };
    case "registered":
      return { ...closedForm(s), busy: false, summaries: [...s.summaries.filter((x) => x.id !== a.oldId), a.summary] };
    case "register-failed":
      return { ...s, busy: false, error: a.error };
    case "removed": {
      const next = { ...s, summaries: s.summaries.filter((x) => x.id !== a.id) };
      return s.editing === a.id ? closedForm(next) : next;
    }
  }
}

// The switched-on services of the list that the core does not hold and that
// were not asked about yet (asked once the core has listed its own).
export const unreadServices = (s: OpenApiTabState, list: OpenApiSpecEntry[]): OpenApiSpecEntry[] =>
  !s.listed ? [] : list.filter((e) => e.enabled !== false && !s.summaries.some((x) => x.id === e.id) && !(e.id in s.read));

// The summary shown for an entry: the core's, else the one read from its
// document (none for a service switched off or not read yet).
export function shownSummary(s: OpenApiTabState, e: OpenApiSpecEntry): ServiceSummary | undefined {
  const held = s.summaries.find((x) => x.id === e.id);
  if (held) return held;
  const r = s.read[e.id];
  return e.enabled !== false && r !== undefined && r !== null && r !== "asking" ? r : undefined;
}
