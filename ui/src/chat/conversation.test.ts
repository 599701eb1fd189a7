import { describe, expect, it } from "vitest";
import { applyChatEvent, applyChatEvents, type ChatEvent, type UiMessage } from "./conversation";

// Rows without their ids, for comparing.
const shape = (rows: UiMessage[]) => rows.map(({ id: _id, ...rest }) => rest);
const user: UiMessage = { id: "u", role: "user", text: "hi", imageDataUrls: [] };

describe("chat events", () => {
  it("a turn with two tool calls: each assistant row has its badge and is answered by a result with its arguments", () => {
    const events: ChatEvent[] = [
      { type: "token", delta: "Let me " },
      { type: "token", delta: "look." },
      { type: "tool-call", name: "list_files", args: '{"path":"/d"}' },
      { type: "tool-result", name: "list_files", result: "a.txt" },
      { type: "tool-call", name: "read_file", args: '{"path":"/d/a.txt"}' },
      { type: "tool-result", name: "read_file", result: "hello" },
      { type: "token", delta: "Done" },
      { type: "done", error: null },
    ];
    expect(shape(applyChatEvents([user], events))).toEqual([
      { role: "user", text: "hi", imageDataUrls: [] },
      { role: "assistant", text: "Let me look.", streaming: false, toolCalls: [{ name: "list_files", args: '{"path":"/d"}' }] },
      { role: "tool-result", text: "a.txt", toolName: "list_files", toolArgs: '{"path":"/d"}' },
      { role: "assistant", text: "", streaming: false, toolCalls: [{ name: "read_file", args: '{"path":"/d/a.txt"}' }] },
      { role: "tool-result", text: "hello", toolName: "read_file", toolArgs: '{"path":"/d/a.txt"}' },
      { role: "assistant", text: "Done", streaming: false, toolCalls: [] },
    ]);
  });

  it("a result with no streaming row has no arguments; the step-limit text ends as an error row", () => {
    const rows = applyChatEvents([user], [
      { type: "tool-result", name: "web_search", result: "r" },
      { type: "done", error: "Stopped: reached maximum steps without a final answer." },
    ]);
    expect(shape(rows).slice(1)).toEqual([
      { role: "tool-result", text: "r", toolName: "web_search", toolArgs: undefined },
      { role: "error", text: "Stopped: reached maximum steps without a final answer." },
    ]);
  });

  it("done without error adds nothing; an empty error text adds nothing", () => {
    const streaming = applyChatEvents([user], [{ type: "token", delta: "x" }]);
    expect(applyChatEvents(streaming, [{ type: "done", error: "" }])).toHaveLength(2);
    expect(applyChatEvents(streaming, [{ type: "done", error: null }]).at(-1)).toMatchObject({ streaming: false });
  });

  it("a failed turn reported by agent-done and by the rejected command shows once, in either order", () => {
    const done: ChatEvent = { type: "done", error: "connection refused" };
    const rejected: ChatEvent = { type: "rejected", error: "connection refused" };
    for (const order of [[done, rejected], [rejected, done]])
      expect(shape(applyChatEvents([user], order)).slice(1)).toEqual([{ role: "error", text: "connection refused" }]);
    expect(shape(applyChatEvents([user], [{ type: "rejected", error: "bad args" }])).slice(1)).toEqual([{ role: "error", text: "bad args" }]);
  });

  it("a step that fails mid-answer keeps the text that came, with the error row after it", () => {
    const cut = "The model server's reply ended before it was complete.";
    const rows = applyChatEvents([user], [
      { type: "token", delta: "The report" },
      { type: "token", delta: " covers" },
      { type: "done", error: cut },
      { type: "rejected", error: cut },
    ]);
    expect(shape(rows).slice(1)).toEqual([
      { role: "assistant", text: "The report covers", streaming: false, toolCalls: [] },
      { role: "error", text: cut },
    ]);
  });

  it("late tokens after Stop go on into the row that was streaming", () => {
    const rows = applyChatEvents([user], [{ type: "token", delta: "a" }]);
    expect(shape(applyChatEvents(rows, [{ type: "token", delta: "b" }])).at(-1)).toMatchObject({ text: "ab", streaming: true });
  });

  it("a batch gives the rows its events give one by one, runs of tokens included", () => {
    const t = (delta: string): ChatEvent => ({ type: "token", delta });
    const events: ChatEvent[] = [
      t(""), t("a"), t("b"),
      { type: "tool-call", name: "list_files", args: "{}" },
      t("c"),
      { type: "tool-result", name: "list_files", result: "r" },
      t("d"), t(""), t("e"),
      { type: "done", error: null },
      t("late"), t(" tokens"),
    ];
    for (const from of [[user], applyChatEvents([user], [t("x")])])
      expect(shape(applyChatEvents(from, events))).toEqual(shape(events.reduce(applyChatEvent, from)));
  });
});
