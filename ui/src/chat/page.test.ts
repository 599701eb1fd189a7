import { describe, expect, it } from "vitest";
import { FACTORY_CHAT_PARAMS } from "../chat-params/params";
import { chatPage, initialChatPage, isBusy, sendRefused, type ChatPage, type ChatPageAction } from "./page";

const start = initialChatPage(FACTORY_CHAT_PARAMS);
const run = (actions: ChatPageAction[], from: ChatPage = start) => actions.reduce(chatPage, from);
const userRow = { id: "u", role: "user" as const, text: "hi", imageDataUrls: [] };
const done = { type: "events" as const, events: [{ type: "done" as const, error: null }] };

describe("the turn", () => {
  it.each<[string, ChatPageAction[], ChatPage["turn"]]>([
    ["a claim holds the page for one send", [{ type: "claim" }], "starting"],
    ["a second claim changes nothing", [{ type: "claim" }, { type: "claim" }], "starting"],
    ["the shown row makes the page busy", [{ type: "claim" }, { type: "sent", row: userRow }], "running"],
    ["the turn's end frees it", [{ type: "claim" }, { type: "sent", row: userRow }, done], "idle"],
    [
      "so does a rejected send",
      [{ type: "claim" }, { type: "sent", row: userRow }, { type: "events", events: [{ type: "rejected", error: "x" }] }],
      "idle",
    ],
    ["and Stop", [{ type: "claim" }, { type: "sent", row: userRow }, { type: "stop" }], "idle"],
    // the end of a turn left running after Stop frees the page whichever turn it was
    ["a late end while a send gathers its message", [{ type: "claim" }, done], "idle"],
    ["tokens do not", [{ type: "claim" }, { type: "sent", row: userRow }, { type: "events", events: [{ type: "token", delta: "a" }] }], "running"],
  ])("%s", (_, actions, turn) => {
    expect(run(actions).turn).toBe(turn);
  });

  it("a send shows its row and empties the box and the attachments", () => {
    const p = run([{ type: "text", text: "hi" }, { type: "attach", paths: ["/a.pdf"] }, { type: "claim" }, { type: "sent", row: userRow }]);
    expect(p).toMatchObject({ rows: [userRow], text: "", attachments: [] });
    expect(isBusy(p)).toBe(true);
  });

  it.each<[string, ChatPageAction[], string, string, boolean]>([
    ["text and a model", [], "hi", "m", false],
    ["nothing to send", [], "", "m", true],
    ["an attachment alone", [{ type: "attach", paths: ["/a.pdf"] }], "", "m", false],
    ["no model", [], "hi", "", true],
    ["a send gathering its message", [{ type: "claim" }], "hi", "m", true],
    ["a turn running", [{ type: "claim" }, { type: "sent", row: userRow }], "hi", "m", true],
  ])("send refused with %s: %s", (_, actions, message, model, refused) => {
    expect(sendRefused(run(actions), message, model)).toBe(refused);
  });
});

describe("the page's other state", () => {
  it("attachments: new paths at the end, each once; a tool result's image replaces them with its prompt", () => {
    const p = run([
      { type: "attach", paths: ["/a", "/b"] },
      { type: "attach", paths: ["/b", "/c", "/c"] },
    ]);
    expect(p.attachments).toEqual(["/a", "/b", "/c"]);
    expect(chatPage(p, { type: "attach", paths: ["/a"] })).toBe(p);
    expect(chatPage(p, { type: "detach", path: "/b" }).attachments).toEqual(["/a", "/c"]);
    expect(chatPage(p, { type: "attach-one", path: "/img.png", prompt: "Describe" })).toMatchObject({
      attachments: ["/img.png"],
      text: "Describe",
    });
  });

  it("finished runs count while the jobs page is not shown; opening it resets the count", () => {
    const runDone = { type: "events" as const, events: [{ type: "job-run-done" as const }, { type: "job-run-done" as const }] };
    const counted = run([runDone]);
    expect(counted.finishedRuns).toBe(2);
    const jobs = chatPage(counted, { type: "toggle-view" });
    expect(jobs).toMatchObject({ view: "jobs", finishedRuns: 0 });
    expect(chatPage(jobs, runDone).finishedRuns).toBe(0);
    expect(run([{ type: "show-chat" }, runDone], jobs)).toMatchObject({ view: "chat", finishedRuns: 2 });
  });

  it("New chat empties the rows, clears the trace and sets the chat parameters", () => {
    const precise = { ...FACTORY_CHAT_PARAMS, style: "precise" as const };
    const p = run([{ type: "claim" }, { type: "sent", row: userRow }, { type: "new-chat", params: precise }]);
    expect(p).toMatchObject({ rows: [], traceClearKey: 1, params: precise });
  });

  it("the admin panel opens on a tab and stays mounted once opened", () => {
    const p = run([{ type: "open-admin", tab: "server" }, { type: "close-admin" }]);
    expect(p.admin).toEqual({ open: false, tab: "server", used: true });
  });
});
