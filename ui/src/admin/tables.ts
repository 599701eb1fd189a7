// The panel's fixed tables: its tabs and the built-in tools it can switch.
export type TabId = "profiles" | "tools" | "models" | "openapi" | "mcp" | "sandbox" | "server" | "defaults";

export const TABS: { id: TabId; icon: string; label: string }[] = [
  { id: "profiles", icon: "🤖", label: "Profiles" },
  { id: "tools", icon: "⚡", label: "Tools" },
  { id: "models", icon: "🖥", label: "Models" },
  { id: "openapi", icon: "🌐", label: "OpenAPI" },
  { id: "mcp", icon: "🔌", label: "MCP" },
  { id: "sandbox", icon: "🔒", label: "Sandbox" },
  { id: "server", icon: "⚙️", label: "Server" },
  { id: "defaults", icon: "🎛", label: "Defaults" },
];

// The tabs under which the active profile's banner shows.
export const BANNER_TABS: TabId[] = ["mcp", "openapi", "tools", "sandbox", "server"];

export const ADMIN_BUILTIN_TOOLS: { name: string; label: string; icon: string }[] = [
  { name: "list_files", label: "List Files", icon: "📁" },
  { name: "read_file", label: "Read File", icon: "📄" },
  { name: "write_file", label: "Write File", icon: "✏️" },
  { name: "search_files", label: "Search Files", icon: "🔎" },
  { name: "search_in_files", label: "Search In Files", icon: "🔍" },
  { name: "get_file_info", label: "Get File Info", icon: "ℹ️" },
  { name: "list_directory_tree", label: "Directory Tree", icon: "🌳" },
  { name: "create_directory", label: "Create Directory", icon: "📂" },
  { name: "move_file", label: "Move / Rename File", icon: "↕️" },
  { name: "delete_file", label: "Delete File", icon: "🗑️" },
  { name: "find_old_files", label: "Find Old Files", icon: "🗂️" },
  { name: "web_search", label: "Web Search", icon: "🌐" },
  { name: "get_current_datetime", label: "Get Date / Time", icon: "🕐" },
];

// Context variable names offered by the profile editor, each with an example value.
export const CONTEXT_SUGGESTIONS: { name: string; example: string }[] = [
  { name: "name", example: "e.g. Alex" },
  { name: "location", example: "e.g. Lyon, France" },
  { name: "timezone", example: "e.g. Europe/Paris" },
  { name: "language", example: "e.g. English" },
  { name: "units", example: "e.g. metric" },
  { name: "currency", example: "e.g. EUR" },
  { name: "date_format", example: "e.g. DD/MM/YYYY" },
  { name: "occupation", example: "e.g. software engineer" },
  { name: "expertise", example: "e.g. expert / intermediate / beginner" },
  { name: "os", example: "e.g. Debian 12" },
  { name: "stack", example: "e.g. TypeScript, C++" },
  { name: "current_project", example: "e.g. a desktop assistant" },
  { name: "company", example: "e.g. Acme Ltd" },
  { name: "industry", example: "e.g. logistics" },
  { name: "writing_tone", example: "e.g. professional but friendly" },
  { name: "interests", example: "e.g. hiking, jazz" },
];
