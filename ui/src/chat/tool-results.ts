// How a tool result is shown: a file browser for the file-listing tools, a link
// list when the text holds web addresses, else one line. Pure.
export const FILE_LIST_TOOLS = ["list_files", "search_files", "find_old_files", "list_directory_tree"];

export type Chip = { label: string; send?: string; attach?: { path: string; prompt: string } };
export type FileEntry = { name: string; folder: boolean; path: string; chips: Chip[]; icon: string };
export type Link = { url: string; title?: string };

export type ResultView =
  | { kind: "files"; entries: FileEntry[]; summary: string }
  | { kind: "links"; links: Link[]; summary: string }
  | { kind: "line"; text: string };

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function basePath(argsText: string | undefined): string {
  let args: unknown = {};
  if (argsText !== undefined) {
    try {
      args = JSON.parse(argsText);
    } catch {
      return "";
    }
  }
  if (typeof args !== "object" || args === null) return "";
  const a = args as Record<string, unknown>;
  const v = typeof a.path === "string" && a.path !== "" ? a.path : a.directory;
  return typeof v === "string" ? v : "";
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

const IMAGE = ["jpg", "jpeg", "png", "gif", "webp", "bmp"];
const TEXT = ["txt", "md", "py", "js", "ts", "rs", "go", "swift", "html", "css", "sh", "bash", "yaml", "toml", "json", "xml", "csv", "log"];

const ICONS: [string[], string][] = [
  [["pdf"], "📄"],
  [["txt", "md", "doc", "docx"], "📝"],
  [["csv", "xls", "xlsx", "ppt", "pptx"], "📊"],
  [["json", "xml"], "📋"],
  [IMAGE, "🖼"],
  [["mp4", "mov", "avi", "mkv"], "🎬"],
  [["mp3", "wav", "flac"], "🎵"],
  [["zip", "tar", "gz", "rar"], "🗜"],
  [["py"], "🐍"],
  [["js"], "🟨"],
  [["ts"], "🟦"],
  [["rs"], "🦀"],
  [["go"], "🐹"],
  [["swift"], "🧡"],
  [["html"], "🌐"],
  [["css"], "🎨"],
  [["sh", "yaml", "toml"], "⚙"],
];

export const fileIcon = (name: string) => ICONS.find(([exts]) => exts.includes(extensionOf(name)))?.[1] ?? "📄";

export function fileChips(name: string, path: string): Chip[] {
  const ext = extensionOf(name);
  const info: Chip = { label: "Get Info", send: `Use get_file_info on: ${path}` };
  if (IMAGE.includes(ext)) return [{ label: "Describe", attach: { path, prompt: `Describe this image: ${name}` } }, info];
  if (ext === "pdf")
    return [
      { label: "Summarise", send: `Use read_file to read then summarise this PDF: ${path}` },
      { label: "Key Points", send: `Use read_file to read then list key points from this PDF: ${path}` },
      info,
    ];
  if (ext === "docx")
    return [
      { label: "Read", send: `Use read_file to read this Word document: ${path}` },
      { label: "Summarise", send: `Use read_file to read then summarise this Word document: ${path}` },
      { label: "Key Points", send: `Use read_file to read then list key points from this Word document: ${path}` },
      info,
    ];
  if (TEXT.includes(ext))
    return [
      { label: "Read", send: `Use read_file to read: ${path}` },
      { label: "Summarise", send: `Use read_file to read then summarise: ${path}` },
      info,
    ];
  return [info];
}

// Entries: the result's lines, trimmed, without empty, "[...", "No files..."
// and "Error..." lines. A find_old_files line keeps its "(N days old)" after
// the path, so its extension is not one that has actions of its own: it gets
// "Get Info" alone.
export function fileEntries(result: string, argsText: string | undefined): FileEntry[] {
  const base = basePath(argsText);
  return result
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "" && !l.startsWith("[") && !l.startsWith("No files") && !l.startsWith("Error"))
    .map((entry) => {
      const folder = entry.endsWith("/");
      const name = entry.replace(/\/$/, "").replace(/^[└├│─\s]+/, "");
      const path = base === "" || name.startsWith("/") ? name : `${base.replace(/\/$/, "")}/${name}`;
      const chips: Chip[] = folder
        ? [
            { label: "Browse", send: `List files in ${path}` },
            { label: "Tree", send: `Show directory tree of ${path}` },
          ]
        : fileChips(name, path);
      return { name, folder, path, chips, icon: folder ? "📁" : fileIcon(name) };
    });
}

const LINK_END = /[\s"'\]>),}]/;
const TITLE_LINE = /^\d+\.\s+(.+)$/;

export function extractLinks(result: string): Link[] {
  const lines = result.split("\n");
  const links: Link[] = [];
  const seen = new Set<string>();
  lines.forEach((raw, i) => {
    const line = raw.trimStart();
    if (!line.startsWith("http://") && !line.startsWith("https://")) return;
    const end = line.search(LINK_END);
    const url = end < 0 ? line : line.slice(0, end);
    if (seen.has(url)) return;
    seen.add(url);
    let title: string | undefined;
    for (let j = i - 1; j >= Math.max(0, i - 3); j--) {
      const m = TITLE_LINE.exec(lines[j].trim());
      if (m) {
        title = m[1];
        break;
      }
    }
    links.push({ url, title });
  });
  return links;
}

// "host/decoded path?query" without a trailing "/", or the host alone.
export function shortLabel(url: string): string {
  try {
    const u = new URL(url);
    const rest = decodeURIComponent(u.pathname + u.search).replace(/\/$/, "");
    return rest === "" ? u.host : u.host + rest;
  } catch {
    return url;
  }
}

export function classifyResult(tool: string, result: string, argsText: string | undefined): ResultView {
  if (FILE_LIST_TOOLS.includes(tool)) {
    const entries = fileEntries(result, argsText);
    const files = entries.filter((e) => !e.folder).length;
    const folders = entries.length - files;
    return { kind: "files", entries, summary: plural(files, "file") + (folders > 0 ? `, ${plural(folders, "folder")}` : "") };
  }
  const links = extractLinks(result);
  if (links.length > 0) return { kind: "links", links, summary: plural(links.length, "link") };
  return { kind: "line", text: result.length > 120 ? `${result.slice(0, 120)}…` : result };
}
