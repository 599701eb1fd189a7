import { act, useReducer, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import { createStore } from "../page-store";
import { onNextFrame, useFrameBatch } from "./frame-batch";
import { outsideAct } from "./outside-act";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const nextFrame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));

describe("useFrameBatch", () => {
  it("hands over a frame's items once, in order; an urgent one at once with those before it", async () => {
    const got: string[][] = [];
    let push: (item: string) => void = () => {};
    function Probe() {
      push = useFrameBatch<string>((items) => got.push(items), (s) => s === "end");
      return null;
    }
    const root = createRoot(document.createElement("div"));
    act(() => root.render(<Probe />));
    push("a");
    push("b");
    expect(got).toEqual([]);
    await nextFrame();
    expect(got).toEqual([["a", "b"]]);

    push("c");
    push("end");
    expect(got).toEqual([["a", "b"], ["c", "end"]]);
    // The frame asked for before the end hands nothing over again.
    await nextFrame();
    expect(got).toHaveLength(2);

    // Nothing after the page is gone.
    push("d");
    act(() => root.unmount());
    await nextFrame();
    expect(got).toHaveLength(2);
  });

  it("keeps what `join` makes one as one item, in order with the rest, up to and with an urgent one", async () => {
    const got: string[][] = [];
    let push: (item: string) => void = () => {};
    const join = (a: string, b: string) => (a.startsWith("t") && b.startsWith("t") ? a + b.slice(1) : null);
    function Probe() {
      push = useFrameBatch<string>((items) => got.push(items), (s) => s === "end", join);
      return null;
    }
    const root = createRoot(document.createElement("div"));
    act(() => root.render(<Probe />));
    for (const s of ["ta", "tb", "call", "tc", "td", "te"]) push(s);
    await nextFrame();
    push("tf");
    push("tg");
    push("end");
    expect(got).toEqual([
      ["tab", "call", "tcde"],
      ["tfg", "end"],
    ]);
    act(() => root.unmount());
  });

  it("an urgent hand-over is on screen in the task that brought it, not a frame later", async () => {
    let push: (item: string) => void = () => {};
    function Probe() {
      const [shown, add] = useReducer((all: string[], items: string[]) => [...all, ...items], []);
      push = useFrameBatch<string>(add, (s) => s === "end");
      return <p>{shown.join(",")}</p>;
    }
    const div = document.createElement("div");
    const root = createRoot(div);
    act(() => root.render(<Probe />));
    // as the page's event listener runs it
    await outsideAct(() => {
      push("a");
      push("end");
      expect(div.textContent).toBe("a,end");
    });
    act(() => root.unmount());
  });

  it("renders the updates of one frame's work together, once", async () => {
    // A page store's change (the frame's events) and a component's own
    // follow-up, both asked for the same frame.
    const store = createStore((n: number, by: number) => n + by, 0);
    let bump: () => void = () => {};
    const renders: string[] = [];
    function Probe() {
      const n = useSyncExternalStore(store.subscribe, store.get);
      const [m, again] = useReducer((x: number) => x + 1, 0);
      bump = again;
      renders.push(`${n}/${m}`);
      return null;
    }
    const root = createRoot(document.createElement("div"));
    act(() => root.render(<Probe />));
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
    onNextFrame(() => bump());
    const cancel = onNextFrame(() => store.dispatch(100));
    onNextFrame(() => store.dispatch(1));
    cancel();
    // A frame as a browser runs it: the microtasks each callback queued (where
    // React renders the updates) run before the next callback; jsdom runs a
    // frame's callbacks back to back, and act() would batch them anyway.
    await outsideAct(async () => {
      for (const f of frames.splice(0)) {
        f(performance.now());
        await null;
      }
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(renders).toEqual(["0/0", "1/1"]);
    vi.unstubAllGlobals();
    act(() => root.unmount());
  });
});
