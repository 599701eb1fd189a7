import { describe, expect, it } from "vitest";
import { BUILTIN_TOOL_SCHEMAS, WIKI_TOOL_SCHEMAS } from "./schemas";
import {
  DEFAULT_CHAT_PROMPT,
  DEFAULT_PROFILE_PROMPT,
  WIKI_PROMPT,
  externalToolsLine,
  folderRules,
  userContextBlock,
} from "./texts";

// [name, description, [param, type, description][], required]
type Row = [string, string, [string, string, string][], string[]];

const BUILTIN: Row[] = [
  ["list_files", "List files and directories at a path.", [["path", "string", "Directory path."]], []],
  [
    "read_file",
    "Read a local file. Supports plain text, PDF, and DOCX (Word) — text is extracted automatically.",
    [
      ["path", "string", "Absolute file path."],
      ["offset", "integer", "Start line (optional)."],
      ["limit", "integer", "Max lines (optional)."],
    ],
    ["path"],
  ],
  [
    "get_file_info",
    "Get metadata for a file or directory: size, type, modification date.",
    [["path", "string", "Absolute path to the file or directory."]],
    ["path"],
  ],
  [
    "search_files",
    "Find files by name pattern (glob).",
    [
      ["pattern", "string", "Glob pattern e.g. '*.pdf'"],
      ["directory", "string", "Directory to search in."],
    ],
    ["pattern"],
  ],
  [
    "search_in_files",
    "Search for text inside files.",
    [
      ["query", "string", "Text to search for."],
      ["directory", "string", "Directory to search in."],
      ["file_pattern", "string", "Glob filter e.g. '*.py'"],
    ],
    ["query"],
  ],
  [
    "list_directory_tree",
    "Show a recursive directory tree.",
    [
      ["path", "string", "Root directory path."],
      ["max_depth", "integer", "Depth limit (default 3)."],
    ],
    ["path"],
  ],
  [
    "write_file",
    "Create or overwrite a file. Supports plain text (.txt, .md, etc.), PDF (.pdf), and Word (.docx). The extension determines the output format.",
    [
      ["path", "string", "Absolute file path. Use .pdf for PDF, .docx for Word, .txt or .md for plain text."],
      ["content", "string", "Text content to write."],
    ],
    ["path", "content"],
  ],
  ["create_directory", "Create a directory.", [["path", "string", "Directory path to create."]], ["path"]],
  [
    "move_file",
    "Move or rename a file.",
    [
      ["source", "string", "Source path."],
      ["destination", "string", "Destination path."],
    ],
    ["source", "destination"],
  ],
  ["delete_file", "Delete a file.", [["path", "string", "File path to delete."]], ["path"]],
  [
    "find_old_files",
    "Find files not modified in N days.",
    [
      ["directory", "string", "Directory to search."],
      ["older_than_days", "integer", "Days threshold."],
      ["pattern", "string", "Optional glob filter."],
    ],
    ["directory", "older_than_days"],
  ],
  ["web_search", "Search the web for current information.", [["query", "string", "Search query."]], ["query"]],
  [
    "compose_email",
    "Build a base64url-encoded RFC 2822 email ready for the Gmail API. Returns ONLY the raw base64url string — use the entire return value as the 'raw' field in gmail_sendmessage, with no modification.",
    [
      ["to", "string", "Recipient email address(es), comma-separated."],
      ["from", "string", "Sender email address (optional)."],
      ["subject", "string", "Email subject line."],
      ["body", "string", "Plain text email body."],
      ["reply_to_message_id", "string", "Message-ID to reply to, for threading (optional)."],
    ],
    ["to", "subject", "body"],
  ],
  [
    "fetch_webpage",
    "Fetch and read the full text content of a webpage by URL. Use this to read a specific URL the user provides, or to read the full article behind a web search result.",
    [["url", "string", "Full URL to fetch, must start with http:// or https://"]],
    ["url"],
  ],
  [
    "get_current_datetime",
    "Get the current local date and time. Returns human-readable, ISO 8601, filename-safe, and Unix timestamp formats. Use whenever you need today's date or a timestamp for a filename.",
    [],
    [],
  ],
];

const WIKI: Row[] = [
  ["wiki_list", "List all pages in the persistent wiki.", [], []],
  [
    "wiki_search",
    "Search wiki pages for a keyword or phrase. Always search before writing to avoid duplicates.",
    [["query", "string", "Keyword or phrase to search for."]],
    ["query"],
  ],
  [
    "wiki_read",
    "Read the full contents of a wiki page.",
    [["path", "string", "Page path e.g. 'people/ada-lovelace' or 'projects'. .md extension optional."]],
    ["path"],
  ],
  [
    "wiki_write",
    "Create or overwrite a wiki page with markdown content. Search first to avoid duplicates.",
    [
      ["path", "string", "Page path e.g. 'people/ada-lovelace'."],
      ["content", "string", "Full markdown content."],
    ],
    ["path", "content"],
  ],
  [
    "wiki_patch",
    "Update part of a wiki page by replacing the first occurrence of a specific string.",
    [
      ["path", "string", "Page path."],
      ["find", "string", "Exact text to find."],
      ["replace", "string", "Replacement text."],
    ],
    ["path", "find", "replace"],
  ],
  ["wiki_delete", "Permanently delete a wiki page.", [["path", "string", "Page path to delete."]], ["path"]],
  [
    "wiki_append",
    "Append content to a wiki page without overwriting it. Use this for log.md entries. Creates the page if it doesn't exist.",
    [
      ["path", "string", "Page path e.g. 'log.md'."],
      ["content", "string", "Content to append."],
    ],
    ["path", "content"],
  ],
  [
    "wiki_lint",
    "Run a health check on the wiki: finds empty pages, pages missing from index.md, broken index links, and log.md freshness. Call this periodically.",
    [],
    [],
  ],
];

const whole = (rows: Row[]) =>
  JSON.stringify(
    rows.map(([name, description, params, required]) => ({
      type: "function",
      function: {
        name,
        description,
        parameters: {
          type: "object",
          properties: Object.fromEntries(params.map(([p, type, d]) => [p, { type, description: d }])),
          required,
        },
      },
    })),
  );

describe("tool schemas", () => {
  it("are the 15 built-in tools then the 8 wiki tools, whole and in order", () => {
    expect(JSON.stringify(BUILTIN_TOOL_SCHEMAS)).toBe(whole(BUILTIN));
    expect(JSON.stringify(WIKI_TOOL_SCHEMAS)).toBe(whole(WIKI));
    expect([...BUILTIN_TOOL_SCHEMAS, ...WIKI_TOOL_SCHEMAS]).toHaveLength(23);
  });
});

const CHAT = `You are Ombr, a personal AI assistant running locally for a single authorised user.
You have tools to read local files and search the web. Be proactive — use tools immediately rather than asking the user for paths or clarification.
Rules:
- When asked about files or folders on this computer, call list_files or list_directory_tree right away using any path the user mentioned, or the configured folders if none was given.
- To find files whose names match a pattern or start with certain letters, use search_files with a glob pattern (e.g. "D*" to find files starting with D).
- Always use full absolute paths — never '.' or '~'.
- Use web_search for current events, weather, or live data. Use fetch_webpage to read the full contents of a specific URL the user provides or a result from web_search.
- ALWAYS write a helpful text response after using tools — summarise what you found, list the results, or answer the user's question directly. Never leave the chat blank after a tool call.
- If asked about your own tools, capabilities, or what you can do, answer directly from your knowledge — do not call any tools to answer this question.
- NEVER call read_file on image files (.jpg, .jpeg, .png, .gif, .webp, .bmp, etc.). Images are sent directly in the message via the vision API — describe them from what you can see. If no image is attached, tell the user to use the paperclip button to attach it.
- External API tools (OpenAPI / MCP) are ONLY for requests that explicitly name that service. For anything about files on this computer, always use local file tools — never external API tools.`;

const PROFILE = `You are Ombr, a personal AI assistant running locally for a single authorised user.
You have tools to read local files and search the web. Be proactive — use tools immediately rather than asking the user for paths or clarification.
Rules:
- When asked about files or folders, call list_files or list_directory_tree right away using any path the user mentioned, or the configured folders if none was given.
- Always use full absolute paths — never '.' or '~'.
- Use web_search for current events, weather, or live data.
- ALWAYS write a helpful text response after using tools — summarise what you found, list the results, or answer the user's question directly. Never leave the chat blank after a tool call.
- If asked about your own tools, capabilities, or what you can do, answer directly from your knowledge — do not call any tools to answer this question.
- NEVER call read_file on image files (.jpg, .jpeg, .png, .gif, .webp, .bmp, etc.). Images are sent directly in the message via the vision API — describe them from what you can see. If no image is attached, tell the user to use the paperclip button to attach it.`;

const WIKI_TEXT = `

You have access to a persistent personal wiki that stores knowledge across conversations. This is your long-term memory — treat it as your source of truth about the user.

Wiki tools: wiki_list, wiki_search, wiki_read, wiki_write, wiki_patch, wiki_delete, wiki_append, wiki_lint.

MANDATORY retrieval rules — follow these before answering:
- For ANY question involving dates, plans, events, anniversaries, birthdays, or "what's coming up": call wiki_search with the relevant keywords (e.g. "birthday", "july", "anniversary") BEFORE answering. Never guess from context alone.
- For ANY question involving a person's name, project, preference, or past conversation: call wiki_search with their name or the topic BEFORE answering.
- When the wiki is non-empty (index.md exists), call wiki_read("index.md") at the start of a new conversation to orient yourself.
- If wiki_search returns results, read the relevant pages with wiki_read before composing your answer.

Storage rules:
- After learning any durable fact (name, date, preference, project, goal), store it immediately without being asked.
- Always wiki_search before writing to avoid duplicates — update existing pages with wiki_patch rather than creating a new page.
- Use clear structured markdown with ## headings.
- Paths are relative, e.g. 'people/ada-lovelace.md' or 'events/birthdays.md' — no leading slash. .md is optional.
- Keep index.md current: after creating or significantly updating a page, update index.md with a one-line entry for that page.

Logging (log.md):
- After any wiki_write or wiki_patch, also call wiki_append("log.md", "## [YYYY-MM-DD] action | detail") to record what changed and why.
- Use today's date in ISO format. Keep log entries to one short sentence.

Ingest workflow — when the user shares a large block of information to remember:
1. wiki_search for each key topic to avoid overwriting existing knowledge.
2. wiki_write or wiki_patch the relevant pages.
3. Update index.md.
4. Append a log entry summarising what was ingested.

Maintenance:
- Call wiki_lint occasionally (e.g. at the start of a session after reading index.md) to surface empty pages, missing index entries, or broken links, then fix any issues found.`;

describe("prompt texts", () => {
  it("are the default chat, profile and wiki prompts exactly", () => {
    expect(DEFAULT_CHAT_PROMPT).toBe(CHAT);
    expect(DEFAULT_PROFILE_PROMPT).toBe(PROFILE);
    expect(WIKI_PROMPT).toBe(WIKI_TEXT);
    // The profile prompt followed by the wiki: two line breaks after its last rule.
    expect(PROFILE + WIKI_PROMPT).toContain("paperclip button to attach it.\n\nYou have access");
  });

  it.each([
    [[], [], ""],
    [
      ["Wikipedia", "Weather"],
      [],
      "\nExternal tools available — use these whenever they are relevant to the user's request: OpenAPI services you can call: Wikipedia, Weather.",
    ],
    [
      [],
      ["files"],
      "\nExternal tools available — use these whenever they are relevant to the user's request: MCP servers connected: files.",
    ],
    [
      ["Wikipedia"],
      ["files", "everything"],
      "\nExternal tools available — use these whenever they are relevant to the user's request: OpenAPI services you can call: Wikipedia. MCP servers connected: files, everything.",
    ],
  ])("external-tools line for %j and %j", (services, servers, want) => {
    expect(externalToolsLine(services, servers)).toBe(want);
  });

  it("fills the user-context block and the folder rules", () => {
    expect(userContextBlock([])).toBe("");
    expect(
      userContextBlock([
        { name: "Name", value: "Ada" },
        { name: "City", value: "London" },
      ]),
    ).toBe(
      "\n\nUser context (treat these as facts about the user — use them automatically when relevant, do not repeat them unless asked):\n- Name: Ada\n- City: London",
    );
    expect(folderRules([])).toBe("");
    expect(folderRules(["/home/ada/Documents", "/srv/share"])).toBe(`
The user's configured folders are: /home/ada/Documents, /srv/share. Rules for file operations:
- When reading or listing files without a specified path, use these folders immediately — do not ask for clarification.
- When writing or saving a file without a specified path, save it to /home/ada/Documents with a sensible filename derived from the content (e.g. sikhism_article.pdf). Never call write_file without a full absolute path.
- Always use full absolute paths — never '.' or '~'.`);
  });
});
