import { describe, expect, it } from "vitest";
import { TABS, ADMIN_BUILTIN_TOOLS } from "./admin/tables";
import { SUGGESTIONS } from "./chat/Conversation";
import { fileIcon } from "./chat/tool-results";
import { glyphIcon } from "./glyphs";
import { JOB_BUILTIN_TOOLS } from "./jobs/editor";

// Every picture the page's tables name is drawn from the icon set, never as a
// character that the installed fonts may lack.
describe("glyphs", () => {
  const files = ["a.pdf", "a.md", "a.csv", "a.json", "a.png", "a.mp4", "a.mp3", "a.zip", "a.py", "a.js", "a.ts", "a.rs", "a.go", "a.swift", "a.html", "a.css", "a.sh", "a.bin"];
  it.each([
    ["the admin tabs", TABS.map((t) => t.icon)],
    ["the admin's built-in tools", ADMIN_BUILTIN_TOOLS.map((t) => t.icon)],
    ["the job editor's built-in tools", JOB_BUILTIN_TOOLS.map((t) => t.icon)],
    ["the welcome suggestions", SUGGESTIONS.map((s) => s.icon)],
    ["the file icons", [...files.map(fileIcon), "📁"]],
    ["the page's own", ["🔍", "💭", "⚡", "🔗", "🖧", "🤖", "📖", "⚙", "🖥", "🌐", "🔌"]],
  ])("%s", (_, symbols) => {
    expect(symbols.filter((s) => glyphIcon(s) === undefined)).toEqual([]);
  });
});
