import { describe, expect, it } from "vitest";
import { classifyResult, extractLinks, fileEntries, shortLabel } from "./tool-results";

const labels = (chips: { label: string }[]) => chips.map((c) => c.label);

describe("tool-result views", () => {
  it("list_files on a folder with two files and a subfolder", () => {
    const v = classifyResult("list_files", "B.txt\na.pdf\nsub/", '{"path":"/home/u/"}');
    expect(v).toMatchObject({ kind: "files", summary: "2 files, 1 folder" });
    if (v.kind !== "files") throw new Error();
    expect(v.entries.map((e) => [e.name, e.folder, e.path, e.icon, labels(e.chips)])).toEqual([
      ["B.txt", false, "/home/u/B.txt", "📝", ["Read", "Summarise", "Get Info"]],
      ["a.pdf", false, "/home/u/a.pdf", "📄", ["Summarise", "Key Points", "Get Info"]],
      ["sub", true, "/home/u/sub", "📁", ["Browse", "Tree"]],
    ]);
    expect(v.entries[2].chips[0].send).toBe("List files in /home/u/sub");
  });

  it.each([
    // what list_files answers for an empty folder is a line like any other
    ["an empty folder's line is shown", "list_files", "(empty directory)", '{"path":"/d"}', [["(empty directory)", ["Get Info"]]], "1 file"],
    ["one file", "list_files", "x.docx", "{}", [["x.docx", ["Read", "Summarise", "Key Points", "Get Info"]]], "1 file"],
    ["no-results and error lines are skipped", "search_files", "No files matching '*' found in '/d'\n[note]\nError: x", undefined, [], "0 files"],
    ["absolute paths are kept", "search_files", "/a/p.PNG\n/a/q", '{"directory":"/elsewhere"}', [["/a/p.PNG", ["Describe", "Get Info"]], ["/a/q", ["Get Info"]]], "2 files"],
    // the age stays on the line, so the extension is not recognised
    ["find_old_files lines keep their age", "find_old_files", "/d/old.txt (40 days old)\n/d/b.pdf (1 day old)", "{}", [["/d/old.txt (40 days old)", ["Get Info"]], ["/d/b.pdf (1 day old)", ["Get Info"]]], "2 files"],
    ["tree lines lose their drawing", "list_directory_tree", "├── a/\n│   └── b.rs\n└── c", '{"path":"/r"}', [["a", ["Browse", "Tree"]], ["b.rs", ["Read", "Summarise", "Get Info"]], ["c", ["Get Info"]]], "2 files, 1 folder"],
    ["unparsable arguments give no base", "list_files", "f.md", "{oops", [["f.md", ["Read", "Summarise", "Get Info"]]], "1 file"],
  ])("%s", (_what, tool, result, args, want, summary) => {
    const v = classifyResult(tool, result, args);
    expect(v).toMatchObject({ kind: "files", summary });
    if (v.kind !== "files") throw new Error();
    expect(v.entries.map((e) => [e.name, labels(e.chips)])).toEqual(want);
  });

  it("chip actions: full paths, and Describe attaches the image", () => {
    const [pic, old] = [
      ...fileEntries("cat.jpg", '{"path":"/p"}'),
      ...fileEntries("/d/old.txt (40 days old)", undefined),
    ];
    expect(pic.chips[0]).toEqual({ label: "Describe", attach: { path: "/p/cat.jpg", prompt: "Describe this image: cat.jpg" } });
    expect(pic.chips[1].send).toBe("Use get_file_info on: /p/cat.jpg");
    expect(old.chips.map((c) => c.send)).toEqual(["Use get_file_info on: /d/old.txt (40 days old)"]);
    expect(old.icon).toBe("📄");
  });

  it("a web_search result: five numbered hits, each titled; duplicates once", () => {
    const hits = [1, 2, 3, 4, 5].map((i) => `${i}. Title ${i}\n   https://ex.com/p${i}\n   snippet ${i}`).join("\n\n");
    const v = classifyResult("web_search", hits + "\nhttps://ex.com/p1", undefined);
    expect(v).toMatchObject({ kind: "links", summary: "5 links" });
    if (v.kind !== "links") throw new Error();
    expect(v.links[4]).toEqual({ url: "https://ex.com/p5", title: "Title 5" });
  });

  it("links end at a delimiter; a read_file result with one address; other lines", () => {
    expect(extractLinks('see\n  https://a.org/x"),tail\nhttp://b.org/y z')).toEqual([
      { url: "https://a.org/x", title: undefined },
      { url: "http://b.org/y", title: undefined },
    ]);
    expect(classifyResult("read_file", "text\nhttps://a.org\nmore", "{}")).toMatchObject({ kind: "links", summary: "1 link" });
    expect(classifyResult("get_current_datetime", "x".repeat(121), "{}")).toEqual({ kind: "line", text: "x".repeat(120) + "…" });
    expect(classifyResult("get_current_datetime", "x".repeat(120), "{}")).toEqual({ kind: "line", text: "x".repeat(120) });
  });

  it.each([
    ["https://ex.com/", "ex.com"],
    ["https://ex.com/a%20b/?q=1", "ex.com/a b/?q=1"],
    ["https://ex.com/%E0%A4%A", "https://ex.com/%E0%A4%A"],
  ])("short label of %s", (url, label) => expect(shortLabel(url)).toBe(label));
});
