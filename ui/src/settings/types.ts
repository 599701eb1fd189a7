// The interface's settings record, as stored under "ombr_settings".
import type { ChatParams } from "../chat-params/params";

// An AuthConfig in its JSON form: tagged by `type` ("none", "bearer", "apikey",
// "basic", "oauth2") with text fields. The interface reads only `type` and
// writes `access_token`; everything else passes through to the core.
export type AuthConfig = { type: string; [key: string]: string };

export type McpServerEntry = {
  id: string;
  name: string;
  command: string;
  args: string[];
  env: Record<string, string>;
  auth?: AuthConfig;
  enabledTools?: Record<string, boolean>;
};

export type OpenApiSpecEntry = {
  id: string;
  title: string;
  base_url: string;
  spec_json: string;
  auth?: AuthConfig;
  enabled?: boolean;
};

export type ContextVar = { name: string; value: string };

export type Profile = {
  id: string;
  name: string;
  systemPrompt: string;
  model: string;
  enabledTools: Record<string, boolean>;
  enabledMcpServerIds: string[];
  enabledOpenapiSpecIds: string[];
  maxTools: number;
  chatParams?: ChatParams;
  contextVars?: ContextVar[];
  host?: string;
  allowedDirs?: string[];
  toolAuthOverrides?: Record<string, AuthConfig>;
};

export type ToolRegistry = { mcpServers: McpServerEntry[]; openapiSpecs: OpenApiSpecEntry[] };

export type UiSettings = {
  host: string;
  maxTools: number;
  webSearchResults: number;
  numGPULayers: number | null;
  models: string[];
  enabledTools: Record<string, boolean>;
  toolRegistry: ToolRegistry;
  profiles: Profile[];
  activeProfileId: string | null;
  allowedDirs?: string[];
  wikiEnabled?: boolean;
  chatParams?: ChatParams;
};
