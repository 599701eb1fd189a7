// "Advanced Chat Settings": edits a copy of the chat's parameters; only Apply
// hands it back.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState, type RefObject } from "react";
import { useEscape, useFocusReturn } from "../keyboard";
import { AdvancedEditor } from "./AdvancedEditor";
import { clearOverrides, type ChatParams } from "./params";

type Props = {
  open: boolean;
  value: ChatParams;
  onApply: (next: ChatParams) => void;
  // Cancel, ✕, a click on the backdrop, Escape, and after Apply.
  onClose: () => void;
  // Where the focus goes once it has closed.
  returnFocusTo?: RefObject<HTMLElement | null>;
};

export function AdvancedDialog({ open, value, onApply, onClose, returnFocusTo }: Props) {
  const [copy, setCopy] = useState(value);
  useEscape(open, onClose);
  const focusReturn = useFocusReturn(returnFocusTo);
  useEffect(() => {
    if (open) setCopy(value);
  }, [open, value]);
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog advanced-dialog"
          aria-describedby={undefined}
          {...focusReturn}
          onEscapeKeyDown={(e) => e.preventDefault()}
        >
          <div className="dialog-head">
            <Dialog.Title className="dialog-title">Advanced Chat Settings</Dialog.Title>
            <Dialog.Close className="icon-button" aria-label="Close">
              ✕
            </Dialog.Close>
          </div>
          <div className="dialog-body">
            <AdvancedEditor value={copy} onChange={setCopy} />
          </div>
          <div className="dialog-foot">
            <button type="button" className="button" onClick={() => setCopy(clearOverrides(copy))}>
              Reset to preset
            </button>
            <span className="spacer" />
            <button type="button" className="button" onClick={onClose}>
              Cancel
            </button>
            <button
              type="button"
              className="button primary"
              onClick={() => {
                onApply(copy);
                onClose();
              }}
            >
              Apply
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
