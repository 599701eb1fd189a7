// The page's dialogs from the keyboard.
//
// Escape closes what was opened last: a menu inside the admin panel closes
// before the panel, the panel before anything under it. Every dialog, popover
// and menu of the page registers here while it is open; one listener on the
// window, in the capture phase (ahead of every listener of the page and of the
// dialog library), hands the key to the newest one and to nothing else.
import { useEffect, useRef, type RefObject } from "react";

const layers: { close: () => void }[] = [];

function onKeyDown(e: KeyboardEvent) {
  if (e.key !== "Escape" || e.isComposing || layers.length === 0) return;
  e.preventDefault();
  e.stopPropagation();
  layers[layers.length - 1].close();
}

// While `open`, Escape calls `close` (unless something opened later is still open).
export function useEscape(open: boolean, close: () => void) {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    const layer = { close: () => latest.current() };
    if (layers.length === 0) window.addEventListener("keydown", onKeyDown, true);
    layers.push(layer);
    return () => {
      layers.splice(layers.indexOf(layer), 1);
      if (layers.length === 0) window.removeEventListener("keydown", onKeyDown, true);
    };
  }, [open]);
}

// Props for a dialog of the dialog library that give the focus back, once it
// has closed, to what had it when the dialog opened, or to `fallback` when
// nothing had it or that is gone (the library only gives it back to a trigger
// of its own).
export function useFocusReturn(fallback?: RefObject<HTMLElement | null>) {
  const opener = useRef<Element | null>(null);
  return {
    onOpenAutoFocus: () => {
      opener.current = document.activeElement;
    },
    onCloseAutoFocus: (e: Event) => {
      e.preventDefault();
      const o = opener.current;
      const back = o instanceof HTMLElement && o.isConnected && o !== document.body ? o : fallback?.current;
      back?.focus();
    },
  };
}
