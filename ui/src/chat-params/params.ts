// A chat's generation settings: three presets by name and optional explicit
// overrides of the model options, and how they become the options of a message.

export type Style = "precise" | "balanced" | "creative";
export type ResponseLength = "short" | "medium" | "long" | "auto";
export type ContextSize = "short" | "long";

export type ChatParams = {
  style: Style;
  responseLength: ResponseLength;
  contextSize: ContextSize;
  temperature?: number;
  topP?: number;
  topK?: number;
  repeatPenalty?: number;
  seed?: number | null;
  numCtx?: number;
  numPredict?: number;
  stopSequences?: string;
  systemPromptOverride?: string;
  keepAlive?: string;
};

export const FACTORY_CHAT_PARAMS: ChatParams = { style: "balanced", responseLength: "auto", contextSize: "short" };

export const STYLE_TEMPERATURE: Record<Style, number | undefined> = {
  precise: 0.2,
  balanced: undefined,
  creative: 1,
};
export const LENGTH_NUM_PREDICT: Record<ResponseLength, number | undefined> = {
  short: 256,
  medium: 1024,
  long: 4096,
  auto: undefined,
};
export const CONTEXT_NUM_CTX: Record<ContextSize, number | undefined> = { short: undefined, long: 8192 };

// The ten overrides, which "Reset to preset" clears.
export const OVERRIDE_KEYS = [
  "temperature",
  "topP",
  "topK",
  "repeatPenalty",
  "seed",
  "numCtx",
  "numPredict",
  "stopSequences",
  "systemPromptOverride",
  "keepAlive",
] as const;

const set = (v: unknown) => v !== undefined && v !== null;
const text = (v: string | undefined) => typeof v === "string" && v !== "";

export function hasOverrides(p: ChatParams): boolean {
  return (
    set(p.temperature) ||
    set(p.topP) ||
    set(p.topK) ||
    set(p.repeatPenalty) ||
    set(p.numCtx) ||
    set(p.numPredict) ||
    set(p.seed) ||
    text(p.stopSequences) ||
    text(p.systemPromptOverride) ||
    text(p.keepAlive)
  );
}

export function differsFromFactory(p: ChatParams): boolean {
  return (
    p.style !== FACTORY_CHAT_PARAMS.style ||
    p.responseLength !== FACTORY_CHAT_PARAMS.responseLength ||
    p.contextSize !== FACTORY_CHAT_PARAMS.contextSize ||
    hasOverrides(p)
  );
}

export function clearOverrides(p: ChatParams): ChatParams {
  const out: ChatParams = { ...p };
  for (const k of OVERRIDE_KEYS) delete out[k];
  return out;
}

export type RequestOptions = {
  temperature?: number;
  numCtx?: number;
  numPredict?: number;
  topP?: number;
  topK?: number;
  repeatPenalty?: number;
  seed?: number | null;
  stop?: string[];
  keepAlive?: string;
  systemPromptOverride?: string;
};

const given = <T>(v: T | null | undefined): T | undefined => (v === null ? undefined : v);

export function chatParamsToRequest(p: ChatParams): RequestOptions {
  const out: RequestOptions = {
    temperature: given(p.temperature) ?? STYLE_TEMPERATURE[p.style],
    numCtx: given(p.numCtx) ?? CONTEXT_NUM_CTX[p.contextSize],
    numPredict: given(p.numPredict) ?? LENGTH_NUM_PREDICT[p.responseLength],
    topP: p.topP,
    topK: p.topK,
    repeatPenalty: p.repeatPenalty,
    seed: p.seed,
    keepAlive: p.keepAlive,
  };
  if (text(p.stopSequences))
    out.stop = p.stopSequences!.split(",")
      .map((s) => s.trim())
      .filter((s) => s !== "");
  if (text(p.systemPromptOverride)) out.systemPromptOverride = p.systemPromptOverride;
  return out;
}

// The option fields of send_message: the three preset-backed options are left
// out when unset, the others are sent as null.
export function requestToSendFields(o: RequestOptions): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (o.temperature !== undefined) out.temperature = o.temperature;
  if (o.numCtx !== undefined) out.num_ctx = o.numCtx;
  if (o.numPredict !== undefined) out.num_predict = o.numPredict;
  out.top_p = o.topP ?? null;
  out.top_k = o.topK ?? null;
  out.repeat_penalty = o.repeatPenalty ?? null;
  out.seed = o.seed ?? null;
  out.stop = o.stop ?? null;
  out.keep_alive = o.keepAlive ?? null;
  return out;
}
