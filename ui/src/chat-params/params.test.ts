import { describe, expect, it } from "vitest";
import {
  FACTORY_CHAT_PARAMS,
  chatParamsToRequest,
  clearOverrides,
  differsFromFactory,
  hasOverrides,
  requestToSendFields,
  type ChatParams,
} from "./params";

const P = (extra: Partial<ChatParams> = {}): ChatParams => ({ ...FACTORY_CHAT_PARAMS, ...extra });
const NULLS = { top_p: null, top_k: null, repeat_penalty: null, seed: null, stop: null, keep_alive: null };

describe("chatParamsToRequest and the send_message option fields", () => {
  it.each<[string, ChatParams, Record<string, unknown>]>([
    ["factory defaults send no preset option", P(), { ...NULLS }],
    ["precise style", P({ style: "precise" }), { temperature: 0.2, ...NULLS }],
    ["creative style", P({ style: "creative" }), { temperature: 1, ...NULLS }],
    ["short length", P({ responseLength: "short" }), { num_predict: 256, ...NULLS }],
    ["medium length", P({ responseLength: "medium" }), { num_predict: 1024, ...NULLS }],
    ["long length", P({ responseLength: "long" }), { num_predict: 4096, ...NULLS }],
    ["extended memory", P({ contextSize: "long" }), { num_ctx: 8192, ...NULLS }],
    [
      "precise, long and extended together",
      P({ style: "precise", responseLength: "long", contextSize: "long" }),
      { temperature: 0.2, num_ctx: 8192, num_predict: 4096, ...NULLS },
    ],
    ["a temperature of 0 beats the creative preset", P({ style: "creative", temperature: 0 }), { temperature: 0, ...NULLS }],
    [
      "overrides beat the memory and length presets",
      P({ contextSize: "long", responseLength: "short", numCtx: 512, numPredict: -1 }),
      { num_ctx: 512, num_predict: -1, ...NULLS },
    ],
    [
      "the pass-through overrides",
      P({ topP: 0.9, topK: 0, repeatPenalty: 1.1, seed: 0, keepAlive: "-1" }),
      { ...NULLS, top_p: 0.9, top_k: 0, repeat_penalty: 1.1, seed: 0, keep_alive: "-1" },
    ],
    ["a null seed is random", P({ seed: null }), { ...NULLS }],
    ["stop sequences split, trimmed, empties dropped", P({ stopSequences: "###, END ,," }), { ...NULLS, stop: ["###", "END"] }],
    ["a text of commas alone gives an empty list", P({ stopSequences: ",,," }), { ...NULLS, stop: [] }],
    ["an empty stop text is unset", P({ stopSequences: "" }), { ...NULLS }],
  ])("%s", (_what, params, fields) => {
    expect(requestToSendFields(chatParamsToRequest(params))).toStrictEqual(fields);
  });

  it("hands the system prompt override on only when it holds text", () => {
    expect(chatParamsToRequest(P({ systemPromptOverride: "Be brief." })).systemPromptOverride).toBe("Be brief.");
    expect(chatParamsToRequest(P({ systemPromptOverride: "" })).systemPromptOverride).toBeUndefined();
  });
});

describe("overrides", () => {
  it.each<[Partial<ChatParams>, boolean, boolean]>([
    [{}, false, false],
    [{ style: "precise" }, false, true],
    [{ contextSize: "long" }, false, true],
    [{ seed: 0 }, true, true],
    [{ seed: null }, false, false],
    [{ temperature: 0 }, true, true],
    [{ stopSequences: "" }, false, false],
    [{ keepAlive: "5m" }, true, true],
    [{ systemPromptOverride: "x" }, true, true],
  ])("%j: overrides %s, differs from factory %s", (extra, over, differs) => {
    expect(hasOverrides(P(extra))).toBe(over);
    expect(differsFromFactory(P(extra))).toBe(differs);
  });

  it("reset to preset clears the ten overrides and keeps the presets", () => {
    const all = P({
      style: "creative",
      responseLength: "long",
      contextSize: "long",
      temperature: 1.5,
      topP: 0.5,
      topK: 10,
      repeatPenalty: 1.2,
      seed: 7,
      numCtx: 1024,
      numPredict: 100,
      stopSequences: "x",
      systemPromptOverride: "y",
      keepAlive: "1h",
    });
    expect(clearOverrides(all)).toStrictEqual({ style: "creative", responseLength: "long", contextSize: "long" });
  });
});
