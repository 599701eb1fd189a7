// The input bar's chat-settings button and its popover; the advanced dialog
// opens from the popover, which hides while the dialog is open.
import { SlidersHorizontal } from "lucide-react";
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { useEscape } from "../keyboard";
import { LENGTH_OPTIONS, MEMORY_OPTIONS, STYLE_OPTIONS } from "./options";
import { differsFromFactory, hasOverrides, type ChatParams } from "./params";
import { Segmented } from "./Segmented";

// The dialog (and the dialog library under it) is fetched when first opened.
const AdvancedDialog = lazy(() => import("./AdvancedDialog").then((m) => ({ default: m.AdvancedDialog })));

type Props = { value: ChatParams; onChange: (next: ChatParams) => void; disabled?: boolean };

export function ChatSettingsButton({ value, onChange, disabled }: Props) {
  const [open, setOpen] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const anchor = useRef<HTMLSpanElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const overrides = hasOverrides(value);
  const shown = open && !advanced;
  // Once opened, the dialog stays mounted (closed) like any other dialog.
  const advancedUsed = useRef(false);
  if (advanced) advancedUsed.current = true;

  // A mouse press outside the popover (and its button) closes it; so does Escape.
  useEffect(() => {
    if (!shown) return;
    const press = (e: PointerEvent) => {
      if (!anchor.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", press, true);
    return () => document.removeEventListener("pointerdown", press, true);
  }, [shown]);
  useEscape(shown, () => {
    setOpen(false);
    button.current?.focus();
  });

  const closeAll = () => {
    setAdvanced(false);
    setOpen(false);
  };
  return (
    <span className="popover-anchor" ref={anchor}>
      <button
        ref={button}
        type="button"
        className="icon-button chat-settings-button"
        title="Chat settings"
        aria-haspopup="dialog"
        aria-expanded={shown}
        disabled={disabled}
        onClick={() => setOpen(!open)}
      >
        <SlidersHorizontal size={18} aria-hidden />
        {differsFromFactory(value) && <span className={overrides ? "dot amber" : "dot"} aria-hidden />}
      </button>
      {shown && (
        <div className="popover chat-settings" role="dialog" aria-label="Chat Settings">
          <div className="popover-title">Chat Settings</div>
          <Segmented
            label="Response Style"
            options={STYLE_OPTIONS}
            value={value.style}
            onChange={(style) => onChange({ ...value, style })}
          />
          <Segmented
            label="Response Length"
            options={LENGTH_OPTIONS}
            value={value.responseLength}
            onChange={(responseLength) => onChange({ ...value, responseLength })}
          />
          <Segmented
            label="Memory"
            description="How much conversation Ombr remembers — longer uses more RAM"
            options={MEMORY_OPTIONS}
            value={value.contextSize}
            onChange={(contextSize) => onChange({ ...value, contextSize })}
          />
          <button type="button" className="link-button advanced-link" onClick={() => setAdvanced(true)}>
            {overrides && <span className="amber-mark">● </span>}
            Advanced settings…
          </button>
        </div>
      )}
      {advancedUsed.current && (
        <Suspense fallback={null}>
          <AdvancedDialog open={advanced} value={value} onApply={onChange} onClose={closeAll} returnFocusTo={button} />
        </Suspense>
      )}
    </span>
  );
}
