// The three presets without tooltips: the admin's global defaults and the
// profile editor use it.
import type { ChatParams } from "./params";
import { LENGTH_OPTIONS, MEMORY_OPTIONS, STYLE_OPTIONS, untipped } from "./options";
import { Segmented } from "./Segmented";

type Props = { value: ChatParams; onChange: (next: ChatParams) => void };

export function PresetEditor({ value, onChange }: Props) {
  return (
    <div className="preset-editor">
      <Segmented
        label="Default Response Style"
        options={untipped(STYLE_OPTIONS)}
        value={value.style}
        onChange={(style) => onChange({ ...value, style })}
      />
      <Segmented
        label="Default Response Length"
        options={untipped(LENGTH_OPTIONS)}
        value={value.responseLength}
        onChange={(responseLength) => onChange({ ...value, responseLength })}
      />
      <Segmented
        label="Default Memory"
        options={untipped(MEMORY_OPTIONS)}
        value={value.contextSize}
        onChange={(contextSize) => onChange({ ...value, contextSize })}
      />
    </div>
  );
}
