// The root page's state and its rules: the conversation with its input and
// attachments, the turn in progress, the chat's parameters, and which view,
// panel and dialogs show. Pure; App.tsx holds the state in a page store.
import type { TabId } from "../admin/tables";
import type { ChatParams } from "../chat-params/params";
import { applyChatEvents, type ChatEvent, type UiMessage } from "./conversation";

export type PageEvent = ChatEvent | { type: "job-run-done" };

export type ChatPage = {
  rows: UiMessage[];
  text: string;
  attachments: string[];
  // "starting": a send has passed its checks and gathers its message, and no
  // other may start; "running": its row is shown and the page is busy until
  // the turn is over or stopped.
  turn: "idle" | "starting" | "running";
  params: ChatParams;
  // Incremented by New chat; the trace panel empties when it changes.
  traceClearKey: number;
  traceVisible: boolean;
  view: "chat" | "jobs";
  // Runs finished while the jobs page was not shown (the jobs button's badge).
  finishedRuns: number;
  aboutOpen: boolean;
  // The admin panel: open, the tab it opens on, and whether it was ever
  // opened (from then on it stays mounted, closed, like any other dialog).
  admin: { open: boolean; tab: TabId; used: boolean };
};

export type ChatPageAction =
  | { type: "events"; events: PageEvent[] }
  | { type: "text"; text: string }
  | { type: "attach"; paths: string[] }
  | { type: "detach"; path: string }
  // a tool result's action: this one image attached and this prompt in the box
  | { type: "attach-one"; path: string; prompt: string }
  | { type: "claim" }
  | { type: "sent"; row: UiMessage }
  | { type: "stop" }
  | { type: "new-chat"; params: ChatParams }
  | { type: "params"; params: ChatParams }
  | { type: "toggle-view" }
  | { type: "show-chat" }
  | { type: "toggle-trace" }
  | { type: "about"; open: boolean }
  | { type: "open-admin"; tab: TabId }
  | { type: "close-admin" };

export const initialChatPage = (params: ChatParams): ChatPage => ({
  rows: [],
  text: "",
  attachments: [],
  turn: "idle",
  params,
  traceClearKey: 0,
  traceVisible: false,
  view: "chat",
  finishedRuns: 0,
  aboutOpen: false,
  admin: { open: false, tab: "tools", used: false },
});

export const isBusy = (p: ChatPage) => p.turn === "running";

export function chatPage(p: ChatPage, a: ChatPageAction): ChatPage {
  switch (a.type) {
    case "events": {
      const chat = a.events.filter((e): e is ChatEvent => e.type !== "job-run-done");
      const runs = a.events.length - chat.length;
      // A turn's end (or the rejection of its send) frees the page, whichever
      // turn it was: one left running after Stop ends like any other.
      const over = chat.some((e) => e.type === "done" || e.type === "rejected");
      return {
        ...p,
        rows: chat.length > 0 ? applyChatEvents(p.rows, chat) : p.rows,
        turn: over ? "idle" : p.turn,
        finishedRuns: p.view === "jobs" ? p.finishedRuns : p.finishedRuns + runs,
      };
    }
    case "text":
      return { ...p, text: a.text };
    case "attach": {
      const fresh = a.paths.filter((path, i) => !p.attachments.includes(path) && a.paths.indexOf(path) === i);
      return fresh.length === 0 ? p : { ...p, attachments: [...p.attachments, ...fresh] };
    }
    case "detach":
      return { ...p, attachments: p.attachments.filter((x) => x !== a.path) };
    case "attach-one":
      return { ...p, attachments: [a.path], text: a.prompt };
    case "claim":
      return p.turn === "idle" ? { ...p, turn: "starting" } : p;
    case "sent":
      return { ...p, rows: [...p.rows, a.row], attachments: [], text: "", turn: "running" };
    case "stop":
      return { ...p, turn: "idle" };
    case "new-chat":
      return { ...p, rows: [], traceClearKey: p.traceClearKey + 1, params: a.params };
    case "params":
      return { ...p, params: a.params };
    case "toggle-view":
      return { ...p, view: p.view === "chat" ? "jobs" : "chat", finishedRuns: 0 };
    case "show-chat":
      return { ...p, view: "chat" };
    case "toggle-trace":
      return { ...p, traceVisible: !p.traceVisible };
    case "about":
      return { ...p, aboutOpen: a.open };
    case "open-admin":
      return { ...p, admin: { open: true, tab: a.tab, used: true } };
    case "close-admin":
      return { ...p, admin: { ...p.admin, open: false } };
  }
}

// Whether a send of this text has nothing to send or may not start now.
export const sendRefused = (p: ChatPage, message: string, model: string) =>
  (message === "" && p.attachments.length === 0) || p.turn !== "idle" || model === "";
