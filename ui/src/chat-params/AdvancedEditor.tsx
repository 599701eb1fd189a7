// The explicit overrides of the model options. Unset means "use the preset (or
// the model's own default)"; every control can go back to unset.
import type { ReactNode } from "react";
import { CONTEXT_NUM_CTX, LENGTH_NUM_PREDICT, STYLE_TEMPERATURE, type ChatParams } from "./params";
import { STYLE_NAMES } from "./options";

type Props = { value: ChatParams; onChange: (next: ChatParams) => void };

type NumberKey = "temperature" | "topP" | "repeatPenalty" | "topK" | "numCtx" | "numPredict";
type TextKey = "stopSequences" | "systemPromptOverride" | "keepAlive";

function Label({ text, tooltip, htmlFor }: { text: string; tooltip?: string; htmlFor?: string }) {
  return (
    <label className="field-label" htmlFor={htmlFor} title={tooltip}>
      {text}
      {tooltip && <span className="field-help"> ?</span>}
    </label>
  );
}

function without(p: ChatParams, key: keyof ChatParams): ChatParams {
  const out = { ...p };
  delete out[key];
  return out;
}

const formatValue = (v: number, step: number) => (step < 1 ? v.toFixed(2) : String(Math.round(v)));

export function AdvancedEditor({ value, onChange }: Props) {
  const set = (key: keyof ChatParams, v: unknown) => onChange({ ...value, [key]: v });
  const unset = (key: NumberKey | TextKey) => onChange(without(value, key));

  const slider = (key: "temperature" | "topP" | "repeatPenalty", label: string, tooltip: string, min: number, max: number, rest: number) => {
    const v = value[key];
    const isSet = v !== undefined && v !== null;
    const id = `adv-${key}`;
    return (
      <div className="field">
        <div className="field-head">
          <Label text={label} tooltip={tooltip} htmlFor={id} />
          <span className="field-value">{isSet ? formatValue(v, 0.05) : "model default"}</span>
          {isSet && (
            <button type="button" className="link-button" title="Reset to model default" onClick={() => unset(key)}>
              ↺
            </button>
          )}
        </div>
        <input
          id={id}
          type="range"
          min={min}
          max={max}
          step={0.05}
          className={isSet ? "slider" : "slider unset"}
          value={isSet ? v : rest}
          onChange={(e) => set(key, Number(e.target.value))}
        />
        {!isSet && <div className="field-note">Not set — model uses its own default</div>}
      </div>
    );
  };

  const whole = (
    key: "topK" | "seed" | "numCtx" | "numPredict",
    label: string,
    tooltip: string,
    bounds: { min: number; max?: number; step: number },
    placeholder: string,
    reset: ReactNode,
    note?: string,
  ) => {
    const v = value[key];
    const id = `adv-${key}`;
    const cleared = key === "seed" ? () => set("seed", null) : () => unset(key as NumberKey);
    return (
      <div className="field">
        <div className="field-head">
          <Label text={label} tooltip={tooltip} htmlFor={id} />
          {v !== undefined && v !== null && (
            <button type="button" className="link-button" onClick={cleared}>
              {reset}
            </button>
          )}
        </div>
        <input
          id={id}
          type="number"
          className="text-input"
          min={bounds.min}
          max={bounds.max}
          step={bounds.step}
          placeholder={placeholder}
          value={v ?? ""}
          onChange={(e) => {
            const n = Number.parseInt(e.target.value, 10);
            if (e.target.value === "" || Number.isNaN(n)) cleared();
            else set(key, n);
          }}
        />
        {note && <div className="field-note">{note}</div>}
      </div>
    );
  };

  const text = (key: TextKey, label: string, placeholder: string, opts: { tooltip?: string; rows?: number; clear?: boolean } = {}) => {
    const id = `adv-${key}`;
    const v = value[key] ?? "";
    const change = (t: string) => (t === "" ? unset(key) : set(key, t));
    return (
      <div className="field">
        <div className="field-head">
          <Label text={label} tooltip={opts.tooltip} htmlFor={id} />
          {opts.clear && v !== "" && (
            <button type="button" className="link-button" onClick={() => unset(key)}>
              ↺ clear
            </button>
          )}
        </div>
        {opts.rows ? (
          <textarea id={id} className="text-input" rows={opts.rows} placeholder={placeholder} value={v} onChange={(e) => change(e.target.value)} />
        ) : (
          <input id={id} type="text" className="text-input" placeholder={placeholder} value={v} onChange={(e) => change(e.target.value)} />
        )}
      </div>
    );
  };

  const ctxPreset = CONTEXT_NUM_CTX[value.contextSize];
  const lengthPreset = LENGTH_NUM_PREDICT[value.responseLength];
  return (
    <div className="advanced-editor">
      <p className="advanced-intro">
        Preset: <b>{STYLE_NAMES[value.style]}</b> · These override the preset values for this context.
      </p>
      {slider("temperature", "Temperature", "Controls randomness. Lower = more focused, Higher = more creative.", 0, 2, STYLE_TEMPERATURE[value.style] ?? 0)}
      {slider("topP", "Top-p (nucleus sampling)", "Controls vocabulary diversity. 0.9 = considers top 90% of probability mass.", 0, 1, 0.9)}
      {slider("repeatPenalty", "Repeat Penalty", "Discourages repeating the same phrases. 1.0 = no penalty.", 0.5, 2, 1.1)}
      {whole("topK", "Top-k", "Limits the token choices at each step. 0 = disabled.", { min: 0, max: 200, step: 1 }, "default (40)", "↺ reset")}
      {whole("seed", "Seed", "Set for reproducible outputs. Leave blank for random.", { min: 0, step: 1 }, "blank = random", "↺ random")}
      {whole(
        "numCtx",
        "Context Window (tokens)",
        "How many tokens of conversation history the model sees.",
        { min: 512, max: 131072, step: 512 },
        ctxPreset === undefined ? "model default" : `preset: ${ctxPreset}`,
        "↺ reset",
        "Larger values use more RAM — leave blank to use the Memory preset (or model default for Standard).",
      )}
      {whole(
        "numPredict",
        "Max Output Tokens",
        "Maximum tokens in the model's response. -1 = unlimited.",
        { min: -1, max: 32768, step: 256 },
        lengthPreset === undefined ? "model default" : `preset: ${lengthPreset}`,
        "↺ reset",
        "Leave blank to use the Response Length preset (or model default for Auto).",
      )}
      {text("stopSequences", "Stop Sequences", "comma-separated, e.g.  ###, END")}
      {text("systemPromptOverride", "System Prompt Override", "Leave blank to use the profile system prompt", { rows: 4, clear: true })}
      {text("keepAlive", "Keep-alive", "e.g. 5m, 1h, -1 for forever (default: 5m)", {
        tooltip: "How long to keep the model loaded in RAM. e.g. 5m, 1h, -1 for forever.",
      })}
    </div>
  );
}
