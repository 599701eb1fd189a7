import { afterEach, describe, expect, it } from "vitest";
import { errorText, invoke, listen, openUrl } from "./bridge";

// Plays the shell's side of the protocol: answers calls posted by the page.
function shell(answer: (name: string, args: unknown) => { ok: boolean; value?: string; error?: string }) {
  const h = (e: MessageEvent) => {
    const d = e.data;
    if (d?.ombrBridge !== "call") return;
    post({ ombrBridge: "reply", id: d.id, ...answer(d.name, d.args) });
  };
  window.addEventListener("message", h);
  return () => window.removeEventListener("message", h);
}

let stop: () => void = () => {};
afterEach(() => stop());

const tick = () => new Promise((r) => setTimeout(r, 10));

// What the shell's script does: a message the window sends to itself. (jsdom's
// own postMessage leaves `source` empty, so the event is built here.)
function post(data: unknown) {
  setTimeout(() => window.dispatchEvent(new MessageEvent("message", { data, source: window })), 0);
}

describe("invoke", () => {
  it("resolves with the parsed JSON result and rejects with the error text", async () => {
    stop = shell((name, args) =>
      name === "echo" ? { ok: true, value: JSON.stringify({ got: args }) } : { ok: false, error: `Command ${name} not found` },
    );
    await expect(invoke("echo", { a: [1, "é"] })).resolves.toEqual({ got: { a: [1, "é"] } });
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("a failure reads as the text the page shows: the core's text unchanged, an exception's message", async () => {
    stop = shell(() => ({ ok: false, error: "HTTP 500: Error: boom" }));
    const rejected = await invoke("x").catch((e: unknown) => e);
    expect(errorText(rejected)).toBe("HTTP 500: Error: boom");
    expect(errorText(new TypeError("x is not a function"))).toBe("x is not a function");
    expect(errorText(42)).toBe("42");
  });

  it("matches concurrent replies to their calls by id", async () => {
    stop = shell((_n, args) => ({ ok: true, value: JSON.stringify((args as { n: number }).n) }));
    const results = await Promise.all([1, 2, 3, 4].map((n) => invoke("id", { n })));
    expect(results).toEqual([1, 2, 3, 4]);
  });

  it("passes facility arguments through under their shell names", async () => {
    let seen: unknown;
    stop = shell((name, args) => ((seen = { name, args }), { ok: true, value: "null" }));
    await openUrl("https://example.org/");
    expect(seen).toEqual({ name: "shell:opener.open_url", args: { url: "https://example.org/" } });
  });
});

describe("listen", () => {
  it("delivers events by name until unlistened, and ignores other names", async () => {
    const got: unknown[] = [];
    const un = await listen<{ n: number }>("agent-token", (e) => got.push(e.payload));
    post({ ombrBridge: "event", name: "agent-token", payload: '{"n":1}' });
    post({ ombrBridge: "event", name: "agent-done", payload: '{"n":2}' });
    await tick();
    un();
    post({ ombrBridge: "event", name: "agent-token", payload: '{"n":3}' });
    await tick();
    expect(got).toEqual([{ n: 1 }]);
  });

  it("delivers a batch's events in order, each to the listeners of its name at the time", async () => {
    const got: unknown[] = [];
    const offDone = await listen<{ n: number }>("agent-done", (e) => got.push(["done", e.payload]));
    const un = await listen<{ n: number }>("agent-token", (e) => {
      got.push(["token", e.payload]);
      if (e.payload.n === 2) un();
    });
    const batch = (l: unknown[]) => post({ ombrBridge: "events", batch: JSON.stringify(l) });
    batch(["agent-token", '{"n":1}', "agent-done", '{"n":0}', "agent-token", '{"n":2}', "agent-token", '{"n":3}']);
    // not a list, not JSON, a name that is not a text: nothing of them is delivered
    batch([]);
    post({ ombrBridge: "events", batch: "[" });
    post({ ombrBridge: "events", batch: '{"agent-done":"{}"}' });
    batch([1, '{"n":4}', "agent-done", '{"n":5}', "agent-done"]);
    await tick();
    offDone();
    expect(got).toEqual([
      ["token", { n: 1 }],
      ["done", { n: 0 }],
      ["token", { n: 2 }],
      ["done", { n: 5 }],
    ]);
  });

  it("a listener added while an event is delivered gets the events after it; one handler listening twice gets each once", async () => {
    const got: string[] = [];
    let late: Promise<() => void> | null = null;
    const once = (e: { payload: { n: number } }) => got.push(`once ${e.payload.n}`);
    const offA = await listen("agent-token", once);
    const offB = await listen("agent-token", once);
    const offFirst = await listen<{ n: number }>("agent-token", (e) => {
      got.push(`first ${e.payload.n}`);
      late ??= listen<{ n: number }>("agent-token", (e) => got.push(`late ${e.payload.n}`));
    });
    const batch = (l: unknown[]) => post({ ombrBridge: "events", batch: JSON.stringify(l) });
    batch(["agent-token", '{"n":1}', "agent-token", '{"n":2}']);
    await tick();
    offA();
    batch(["agent-token", '{"n":3}']);
    await tick();
    offB();
    offFirst();
    (await late!)();
    expect(got).toEqual(["once 1", "first 1", "once 2", "first 2", "late 2", "first 3", "late 3"]);
  });

  it("ignores messages that come from another window", async () => {
    const got: unknown[] = [];
    await listen("job-run-done", (e) => got.push(e.payload));
    window.dispatchEvent(
      new MessageEvent("message", { data: { ombrBridge: "event", name: "job-run-done", payload: "1" }, source: null }),
    );
    await tick();
    expect(got).toEqual([]);
  });
});
