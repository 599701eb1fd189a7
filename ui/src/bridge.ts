// The page's side of the bridge to the core.
//
// The page never touches a native object: it talks to its own window with
// postMessage. In the desktop shell a script of the shell's own (in a script
// world the page cannot reach, present only in the app's own top-level page)
// answers these messages; the test host's shim answers them over HTTP. Either
// way the page code is the same.
//
//   page -> shell   { ombrBridge: "call",  id, name, args }
//   shell -> page   { ombrBridge: "reply", id, ok: true, value }   value: JSON text
//                   { ombrBridge: "reply", id, ok: false, error }  error: text
//   shell -> page   { ombrBridge: "event", name, payload }         payload: JSON text
//                   { ombrBridge: "events", batch }                batch: JSON text of a
//                     list [name, payload, name, payload, ...], several events in order

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };
export type EventHandler<T = unknown> = (event: { event: string; payload: T }) => void;
export type Unlisten = () => void;

const pending = new Map<number, Pending>();
// Each name's listeners. A list is replaced, never changed in place, when one is
// added or removed: a delivery goes through the list as it stood when the event
// came without copying it for each event (a burst brings thousands a message).
const listeners = new Map<string, readonly EventHandler[]>();
let nextId = 1;
let installed = false;

function parseJson(text: unknown): unknown {
  if (typeof text !== "string") return text ?? null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function onMessage(e: MessageEvent) {
  // Only messages the window sent to itself: never a frame's or another window's.
  if (e.source !== window) return;
  const d = e.data;
  if (!d || typeof d !== "object") return;
  if (d.ombrBridge === "reply") {
    const p = pending.get(d.id);
    if (!p) return;
    pending.delete(d.id);
    if (d.ok) p.resolve(parseJson(d.value));
    else p.reject(typeof d.error === "string" ? d.error : String(d.error));
  } else if (d.ombrBridge === "event" && typeof d.name === "string") {
    deliver(d.name, d.payload);
  } else if (d.ombrBridge === "events" && typeof d.batch === "string") {
    let list: unknown;
    try {
      list = JSON.parse(d.batch);
    } catch {
      return;
    }
    if (!Array.isArray(list)) return;
    for (let i = 0; i + 1 < list.length; i += 2) if (typeof list[i] === "string") deliver(list[i], list[i + 1]);
  }
}

function deliver(name: string, payloadText: unknown) {
  const list = listeners.get(name);
  if (list === undefined) return;
  const event = { event: name, payload: parseJson(payloadText) };
  for (const h of list) {
    try {
      h(event);
    } catch (err) {
      console.error(err);
    }
  }
}

function install() {
  if (installed) return;
  installed = true;
  window.addEventListener("message", onMessage);
}

// Invokes a command of the core (or a facility of the shell, "shell:..." names).
// Resolves with the command's JSON result; rejects with the error text.
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  install();
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    window.postMessage({ ombrBridge: "call", id, name, args }, "*");
  });
}

// Listens for the core's event `name`; the handler gets the payload read as JSON.
export async function listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  install();
  const h = handler as EventHandler;
  const current = listeners.get(name) ?? [];
  if (!current.includes(h)) listeners.set(name, [...current, h]);
  return () => {
    const rest = (listeners.get(name) ?? []).filter((x) => x !== h);
    if (rest.length > 0) listeners.set(name, rest);
    else listeners.delete(name);
  };
}

// The text a page shows for a failure: a rejected call's error text as the core
// or the shell wrote it, an exception's message, anything else as text.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  return e instanceof Error ? e.message : String(e);
}

export type DialogFilter = { name: string; extensions: string[] };

export type OpenDialogOptions = {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
};

export type SaveDialogOptions = {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
};

// The system's open dialog: null when cancelled, a path, or several with `multiple`.
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("shell:dialog.open", { options });
}

// The system's save dialog: the chosen path, or null when cancelled.
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("shell:dialog.save", { options });
}

// Opens a mailto:, tel:, http: or https: address in the system's browser.
export function openUrl(url: string): Promise<void> {
  return invoke("shell:opener.open_url", { url });
}
