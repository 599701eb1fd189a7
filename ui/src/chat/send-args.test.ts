import { describe, expect, it } from "vitest";
import { buildSendMessageArgs, shownText } from "./send-args";
import { defaultSettings } from "../settings/settings";
import { FACTORY_CHAT_PARAMS } from "../chat-params/params";
import { DEFAULT_CHAT_PROMPT, WIKI_PROMPT, externalToolsLine, folderRules, userContextBlock } from "../prompts/texts";
import { wikipediaEntry } from "../services/wikipedia";
import type { UiSettings } from "../settings/types";

const srv = (id: string, name: string, enabledTools?: Record<string, boolean>) => ({
  id,
  name,
  command: "x",
  args: [],
  env: {},
  auth: { type: "none" },
  enabledTools,
});

const settings = (extra: Partial<UiSettings> = {}): UiSettings => ({
  ...defaultSettings(),
  toolRegistry: {
    mcpServers: [srv("m1", "Files", { files_read: false, files_list: true }), srv("m2", "Mail", { mail_send: false })],
    openapiSpecs: [wikipediaEntry(), { ...wikipediaEntry(), id: "off", title: "Off", enabled: false }],
  },
  ...extra,
});

const names = (tools: { function: { name: string } }[]) => tools.map((t) => t.function.name);

describe("buildSendMessageArgs", () => {
  it("without a profile: every enabled service and server named, every switch as stored", () => {
    const a = buildSendMessageArgs({
      settings: settings({ enabledTools: { web_search: false, compose_email: false }, webSearchResults: 3 }),
      model: "m",
      text: "",
      attachments: ["/d/report.pdf", "/d/pic.JPG", "/d/notes"],
      params: FACTORY_CHAT_PARAMS,
      dirs: ["/d", "/e"],
    });
    expect(a.message).toBe("\n\nAttached files:\n- /d/report.pdf\n- /d/notes");
    expect(a.image_paths).toEqual(["/d/pic.JPG"]);
    expect(shownText("", ["/d/report.pdf", "/d/pic.JPG", "/d/notes"])).toBe("\n\nAttached: report.pdf, notes");
    expect(shownText("hi", ["/d/pic.png"])).toBe("hi");
    expect(names(a.tools)).toHaveLength(13);
    expect(names(a.tools)).not.toContain("web_search");
    expect(a.system_prompt).toBe(DEFAULT_CHAT_PROMPT + externalToolsLine(["Wikipedia"], ["Files", "Mail"]) + folderRules(["/d", "/e"]));
    expect(a.disabled_mcp_tools).toEqual(["files_read", "mail_send"]);
    expect(a.enabled_mcp_server_ids).toEqual([]);
    expect(a.web_search_results).toBe(3);
  });

  it("with a profile: its prompt, tools, choice of connections and context; the wiki; a chat override first", () => {
    const s = settings({
      wikiEnabled: true,
      activeProfileId: "p",
      profiles: [
        {
          id: "p",
          name: "P",
          systemPrompt: "",
          model: "",
          enabledTools: { read_file: false },
          enabledMcpServerIds: ["m2"],
          enabledOpenapiSpecIds: [],
          maxTools: 30,
          contextVars: [
            { name: "Name", value: "Ada" },
            { name: " ", value: "blank name" },
            { name: "City", value: "  " },
          ],
        },
      ],
    });
    const a = buildSendMessageArgs({ settings: s, model: "m", text: "hi", attachments: [], params: FACTORY_CHAT_PARAMS, dirs: [] });
    expect(a.system_prompt).toBe(externalToolsLine([], ["Mail"]) + userContextBlock([{ name: "Name", value: "Ada" }]) + WIKI_PROMPT);
    expect(names(a.tools)).toHaveLength(14 + 8);
    expect(names(a.tools)).not.toContain("read_file");
    expect(a.disabled_mcp_tools).toEqual(["mail_send"]);
    expect(a.enabled_mcp_server_ids).toEqual(["m2"]);
    const o = buildSendMessageArgs({ settings: s, model: "m", text: "hi", attachments: [], params: { ...FACTORY_CHAT_PARAMS, systemPromptOverride: "Be brief." }, dirs: [] });
    expect(o.system_prompt.startsWith("Be brief.\nExternal tools")).toBe(true);
  });
});
