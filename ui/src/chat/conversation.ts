// The conversation's rows and how the core's chat events change them. Pure:
// the page keeps the rows in state and applies these to them.
import { newInterfaceId } from "../settings/settings";

export type ToolCall = { name: string; args: string };

export type UiMessage =
  | { id: string; role: "user"; text: string; imageDataUrls: string[] }
  | { id: string; role: "assistant"; text: string; streaming: boolean; toolCalls: ToolCall[] }
  | { id: string; role: "tool-result"; text: string; toolName: string; toolArgs?: string }
  | { id: string; role: "error"; text: string };

export type ChatEvent =
  | { type: "token"; delta: string }
  | { type: "tool-call"; name: string; args: string }
  | { type: "tool-result"; name: string; result: string }
  | { type: "done"; error: string | null }
  // send_message itself was rejected, with this text
  | { type: "rejected"; error: string };

const assistant = (text: string, toolCalls: ToolCall[] = []): UiMessage => ({
  id: newInterfaceId(),
  role: "assistant",
  text,
  streaming: true,
  toolCalls,
});

const isStreaming = (m: UiMessage) => m.role === "assistant" && m.streaming;
const finished = (rows: UiMessage[]) => rows.map((m) => (isStreaming(m) ? { ...m, streaming: false } : m));

// A failed turn is reported twice, by agent-done and by the rejected command,
// in either order: it shows once.
function withError(rows: UiMessage[], text: string): UiMessage[] {
  const last = rows.at(-1);
  if (last?.role === "error" && last.text === text) return rows;
  return [...rows, { id: newInterfaceId(), role: "error", text }];
}

export function applyChatEvent(rows: UiMessage[], e: ChatEvent): UiMessage[] {
  switch (e.type) {
    case "token": {
      const last = rows.at(-1);
      if (last && last.role === "assistant" && last.streaming)
        return [...rows.slice(0, -1), { ...last, text: last.text + e.delta }];
      return [...rows, assistant(e.delta)];
    }
    case "tool-call": {
      const call = { name: e.name, args: e.args };
      if (!rows.some(isStreaming)) return [...rows, assistant("", [call])];
      return rows.map((m) => (m.role === "assistant" && m.streaming ? { ...m, toolCalls: [...m.toolCalls, call] } : m));
    }
    case "tool-result": {
      const row = [...rows].reverse().find(isStreaming);
      const call = row?.role === "assistant" ? row.toolCalls.find((c) => c.name === e.name) : undefined;
      return [
        ...finished(rows),
        { id: newInterfaceId(), role: "tool-result", text: e.result, toolName: e.name, toolArgs: call?.args },
      ];
    }
    case "done": {
      const rest = finished(rows);
      return typeof e.error === "string" && e.error !== "" ? withError(rest, e.error) : rest;
    }
    case "rejected":
      return withError(rows, e.error);
  }
}

// Applies a batch of events in order (the page gathers them per frame). A run
// of tokens is applied as one: a burst brings thousands per frame, and each
// applied alone copied the rows and the answer's row again.
export function applyChatEvents(rows: UiMessage[], events: ChatEvent[]): UiMessage[] {
  let out = rows;
  for (let i = 0; i < events.length; ) {
    let j = i;
    while (j < events.length && events[j].type === "token") j++;
    if (j - i > 1) {
      const run = events.slice(i, j) as { type: "token"; delta: string }[];
      out = applyChatEvent(out, { type: "token", delta: run.map((e) => e.delta).join("") });
      i = j;
    } else out = applyChatEvent(out, events[i++]);
  }
  return out;
}

export const errorRow = (text: string): UiMessage => ({ id: newInterfaceId(), role: "error", text });
