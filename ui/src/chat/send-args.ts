// The assembly of one send_message: tools, message, system prompt and model
// options from the settings in force and the chat's parameters.
import { chatParamsToRequest, requestToSendFields, type ChatParams } from "../chat-params/params";
import { BUILTIN_TOOL_SCHEMAS, WIKI_TOOL_SCHEMAS, type ToolSchema } from "../prompts/schemas";
import { externalToolsLine, folderRules, userContextBlock, WIKI_PROMPT } from "../prompts/texts";
import {
  activeProfile,
  effectiveEnabledTools,
  effectiveSystemPromptBase,
  profileConnections,
  switchedOffMcpTools,
  toolIsOn,
  type Connections,
} from "../settings/settings";
import type { UiSettings } from "../settings/types";

const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp", "bmp"];
const extension = (path: string) => {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
};
export const isImagePath = (path: string) => IMAGE_EXTENSIONS.includes(extension(path));
export const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function toolsFor(s: UiSettings): ToolSchema[] {
  const on = effectiveEnabledTools(s);
  const tools = BUILTIN_TOOL_SCHEMAS.filter((t) => toolIsOn(on, t.function.name));
  return s.wikiEnabled === true ? [...tools, ...WIKI_TOOL_SCHEMAS] : tools;
}

// `named`: the services and servers named to the model (the active profile's).
function systemPromptFor(s: UiSettings, params: ChatParams, dirs: string[], named: Connections): string {
  const override = chatParamsToRequest(params).systemPromptOverride;
  const { specs, servers } = named;
  const vars = (activeProfile(s)?.contextVars ?? []).filter((v) => v.name.trim() !== "" && v.value.trim() !== "");
  return (
    (override ?? effectiveSystemPromptBase(s)) +
    externalToolsLine(
      specs.map((e) => e.title),
      servers.map((e) => e.name),
    ) +
    userContextBlock(vars) +
    (s.wikiEnabled === true ? WIKI_PROMPT : "") +
    folderRules(dirs)
  );
}

// The user's row: the text, and the names of the attached files (not images).
export function shownText(text: string, attachments: string[]): string {
  const files = attachments.filter((a) => !isImagePath(a));
  return files.length > 0 ? `${text}\n\nAttached: ${files.map(fileName).join(", ")}` : text;
}

export type SendInput = {
  settings: UiSettings;
  model: string;
  text: string; // already trimmed
  attachments: string[];
  params: ChatParams;
  dirs: string[]; // the core's current folders
};

export function buildSendMessageArgs({ settings, model, text, attachments, params, dirs }: SendInput) {
  const files = attachments.filter((a) => !isImagePath(a));
  const images = attachments.filter(isImagePath);
  const message = files.length > 0 ? `${text}\n\nAttached files:\n${files.map((f) => `- ${f}`).join("\n")}` : text;
  const p = activeProfile(settings);
  const named = profileConnections(p, settings.toolRegistry);
  return {
    model,
    message,
    system_prompt: systemPromptFor(settings, params, dirs, named),
    tools: toolsFor(settings),
    image_paths: images,
    ...requestToSendFields(chatParamsToRequest(params)),
    web_search_results: settings.webSearchResults ?? 10,
    disabled_mcp_tools: switchedOffMcpTools(named.servers),
    enabled_mcp_server_ids: p ? p.enabledMcpServerIds : [],
  };
}
