// The tool definitions a chat message may carry: the 15 built-in tools in the
// order they are sent, and the 8 wiki tools that follow them when the wiki is on.
// The core's own table (used by scheduled jobs) is another one.

export type ParamSpec = { type: "string" | "integer"; description: string };

export type ToolSchema = {
  type: "function";
  function: {
    name: string;
    description: string;
    parameters: {
      type: "object";
      properties: Record<string, ParamSpec>;
      required: string[];
    };
  };
};

const str = (description: string): ParamSpec => ({ type: "string", description });
const int = (description: string): ParamSpec => ({ type: "integer", description });

function tool(
  name: string,
  description: string,
  properties: Record<string, ParamSpec> = {},
  required: string[] = [],
): ToolSchema {
  return { type: "function", function: { name, description, parameters: { type: "object", properties, required } } };
}

export const BUILTIN_TOOL_SCHEMAS: readonly ToolSchema[] = [
  tool("list_files", "List files and directories at a path.", { path: str("Directory path.") }),
  tool(
    "read_file",
    "Read a local file. Supports plain text, PDF, and DOCX (Word) — text is extracted automatically.",
    { path: str("Absolute file path."), offset: int("Start line (optional)."), limit: int("Max lines (optional).") },
    ["path"],
  ),
  tool(
    "get_file_info",
    "Get metadata for a file or directory: size, type, modification date.",
    { path: str("Absolute path to the file or directory.") },
    ["path"],
  ),
  tool(
    "search_files",
    "Find files by name pattern (glob).",
    { pattern: str("Glob pattern e.g. '*.pdf'"), directory: str("Directory to search in.") },
    ["pattern"],
  ),
  tool(
    "search_in_files",
    "Search for text inside files.",
    {
      query: str("Text to search for."),
      directory: str("Directory to search in."),
      file_pattern: str("Glob filter e.g. '*.py'"),
    },
    ["query"],
  ),
  tool(
    "list_directory_tree",
    "Show a recursive directory tree.",
    { path: str("Root directory path."), max_depth: int("Depth limit (default 3).") },
    ["path"],
  ),
  tool(
    "write_file",
    "Create or overwrite a file. Supports plain text (.txt, .md, etc.), PDF (.pdf), and Word (.docx). The extension determines the output format.",
    {
      path: str("Absolute file path. Use .pdf for PDF, .docx for Word, .txt or .md for plain text."),
      content: str("Text content to write."),
    },
    ["path", "content"],
  ),
  tool("create_directory", "Create a directory.", { path: str("Directory path to create.") }, ["path"]),
  tool(
    "move_file",
    "Move or rename a file.",
    { source: str("Source path."), destination: str("Destination path.") },
    ["source", "destination"],
  ),
  tool("delete_file", "Delete a file.", { path: str("File path to delete.") }, ["path"]),
  tool(
    "find_old_files",
    "Find files not modified in N days.",
    {
      directory: str("Directory to search."),
      older_than_days: int("Days threshold."),
      pattern: str("Optional glob filter."),
    },
    ["directory", "older_than_days"],
  ),
  tool("web_search", "Search the web for current information.", { query: str("Search query.") }, ["query"]),
  tool(
    "compose_email",
    "Build a base64url-encoded RFC 2822 email ready for the Gmail API. Returns ONLY the raw base64url string — use the entire return value as the 'raw' field in gmail_sendmessage, with no modification.",
    {
      to: str("Recipient email address(es), comma-separated."),
      from: str("Sender email address (optional)."),
      subject: str("Email subject line."),
      body: str("Plain text email body."),
      reply_to_message_id: str("Message-ID to reply to, for threading (optional)."),
    },
    ["to", "subject", "body"],
  ),
  tool(
    "fetch_webpage",
    "Fetch and read the full text content of a webpage by URL. Use this to read a specific URL the user provides, or to read the full article behind a web search result.",
    { url: str("Full URL to fetch, must start with http:// or https://") },
    ["url"],
  ),
  tool(
    "get_current_datetime",
    "Get the current local date and time. Returns human-readable, ISO 8601, filename-safe, and Unix timestamp formats. Use whenever you need today's date or a timestamp for a filename.",
  ),
];

export const WIKI_TOOL_SCHEMAS: readonly ToolSchema[] = [
  tool("wiki_list", "List all pages in the persistent wiki."),
  tool(
    "wiki_search",
    "Search wiki pages for a keyword or phrase. Always search before writing to avoid duplicates.",
    { query: str("Keyword or phrase to search for.") },
    ["query"],
  ),
  tool(
    "wiki_read",
    "Read the full contents of a wiki page.",
    { path: str("Page path e.g. 'people/ada-lovelace' or 'projects'. .md extension optional.") },
    ["path"],
  ),
  tool(
    "wiki_write",
    "Create or overwrite a wiki page with markdown content. Search first to avoid duplicates.",
    { path: str("Page path e.g. 'people/ada-lovelace'."), content: str("Full markdown content.") },
    ["path", "content"],
  ),
  tool(
    "wiki_patch",
    "Update part of a wiki page by replacing the first occurrence of a specific string.",
    { path: str("Page path."), find: str("Exact text to find."), replace: str("Replacement text.") },
    ["path", "find", "replace"],
  ),
  tool("wiki_delete", "Permanently delete a wiki page.", { path: str("Page path to delete.") }, ["path"]),
  tool(
    "wiki_append",
    "Append content to a wiki page without overwriting it. Use this for log.md entries. Creates the page if it doesn't exist.",
    { path: str("Page path e.g. 'log.md'."), content: str("Content to append.") },
    ["path", "content"],
  ),
  tool(
    "wiki_lint",
    "Run a health check on the wiki: finds empty pages, pages missing from index.md, broken index links, and log.md freshness. Call this periodically.",
  ),
];
