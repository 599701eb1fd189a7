// Tools of the services and servers that a run leaves out because a tool of the
// same name comes first. The core settles the names of a run in dispatch order:
// the built-in tools, then the OpenAPI services in their order, then the MCP
// servers in the order of their ids; the first tool of a name is offered and
// serves its calls, the others are left out of the request. Whether two of them
// meet in a run depends on what it switches on, so the note says "while".
import { BUILTIN_TOOL_SCHEMAS, WIKI_TOOL_SCHEMAS } from "../prompts/schemas";

// A service or server as the note names it, with its tools' names in order.
export type ToolSource = { id: string; label: string; tools: string[] };
// One of its tools left out, and who offers that name first.
export type LeftOut = { name: string; by: string };

export const BUILTIN_LABEL = "built-in tool";
export const serviceLabel = (title: string) => `OpenAPI service "${title}"`;
export const serverLabel = (name: string) => `MCP server "${name}"`;

const BUILTIN_NAMES = [...BUILTIN_TOOL_SCHEMAS, ...WIKI_TOOL_SCHEMAS].map((t) => t.function.name);

// The left-out tools of each service and server, by id (absent: none).
export function leftOutTools(services: ToolSource[], servers: ToolSource[] = []): Map<string, LeftOut[]> {
  const first = new Map<string, string>(BUILTIN_NAMES.map((n) => [n, BUILTIN_LABEL]));
  const out = new Map<string, LeftOut[]>();
  const walk = (s: ToolSource) => {
    for (const name of s.tools) {
      const by = first.get(name);
      if (by === undefined) first.set(name, s.label);
      else out.set(s.id, [...(out.get(s.id) ?? []), { name, by }]);
    }
  };
  services.forEach(walk);
  // The core keeps its connections in a map ordered by id (byte order; ids are ASCII).
  [...servers].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)).forEach(walk);
  return out;
}

// The note under an entry: "" when none of its tools is left out.
export function leftOutNote(left: LeftOut[] | undefined): string {
  if (!left || left.length === 0) return "";
  return `⚠ Left out while a tool of the same name comes first: ${left.map((l) => `${l.name} (${l.by})`).join(", ")}`;
}
