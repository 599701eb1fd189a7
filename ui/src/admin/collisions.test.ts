import { describe, expect, it } from "vitest";
import { leftOutNote, leftOutTools, serverLabel, serviceLabel } from "./collisions";

describe("tools left out for a same-named tool that comes first", () => {
  const service = (id: string, title: string, tools: string[]) => ({ id, label: serviceLabel(title), tools });
  const server = (id: string, name: string, tools: string[]) => ({ id, label: serverLabel(name), tools });

  it("follows dispatch order: built-ins, services in order, servers by id", () => {
    const left = leftOutTools(
      [service("d", "Delete", ["delete_file", "delete_other"]), service("p", "Pets", ["pets_get", "pets_get", "wiki_read"])],
      [server("z", "Files", ["files_echo", "pets_get"]), server("a", "Files", ["files_echo", "files_list"])],
    );
    expect(Object.fromEntries(left)).toEqual({
      d: [{ name: "delete_file", by: "built-in tool" }],
      p: [
        { name: "pets_get", by: 'OpenAPI service "Pets"' },
        { name: "wiki_read", by: "built-in tool" },
      ],
      // "a" sorts before "z": its files_echo comes first.
      z: [
        { name: "files_echo", by: 'MCP server "Files"' },
        { name: "pets_get", by: 'OpenAPI service "Pets"' },
      ],
    });
    expect(leftOutTools([service("x", "X", ["x_a"])], [server("m", "M", ["m_a"])]).size).toBe(0);
  });

  it("reads as one line per entry", () => {
    expect(leftOutNote(undefined)).toBe("");
    expect(leftOutNote([{ name: "delete_file", by: "built-in tool" }, { name: "x_y", by: 'MCP server "X"' }])).toBe(
      '⚠ Left out while a tool of the same name comes first: delete_file (built-in tool), x_y (MCP server "X")',
    );
  });
});
