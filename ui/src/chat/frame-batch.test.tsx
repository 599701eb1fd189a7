import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { useFrameBatch } from "./frame-batch";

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
});
