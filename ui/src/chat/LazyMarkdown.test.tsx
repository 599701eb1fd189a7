import { beforeEach, describe, expect, it, vi } from "vitest";
import { outsideAct } from "./outside-act";

const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };

// Each test starts from a page that has not loaded the renderer yet.
async function fresh() {
  vi.resetModules();
  const [{ act }, { flushSync }, { createRoot }, lazy] = await Promise.all([
    import("react"),
    import("react-dom"),
    import("react-dom/client"),
    import("./LazyMarkdown"),
  ]);
  return { act, flushSync, createRoot, ...lazy };
}

describe("an answer's Markdown before and after the renderer is loaded", () => {
  beforeEach(() => {
    env.IS_REACT_ACT_ENVIRONMENT = true;
  });

  it("shows as plain text until the renderer arrives, then as Markdown without a new text", async () => {
    const { act, createRoot, Markdown } = await fresh();
    const box = document.createElement("div");
    const root = createRoot(box);
    act(() => root.render(<Markdown text={"Some **bold** words"} />));
    expect(box.querySelector(".markdown-plain")?.textContent).toBe("Some **bold** words");
    await vi.waitFor(
      async () => {
        await act(() => new Promise((r) => setTimeout(r, 5)));
        expect(box.querySelector("strong")?.textContent).toBe("bold");
      },
      { timeout: 15_000 },
    );
    expect(box.querySelector(".markdown-plain")).toBeNull();
    act(() => root.unmount());
  });

  it("loaded before the first answer, renders it as Markdown in the very render that brings it", async () => {
    const { act, flushSync, createRoot, Markdown, preloadMarkdown } = await fresh();
    preloadMarkdown();
    await import("./Markdown");
    await new Promise((r) => setTimeout(r, 0));
    const box = document.createElement("div");
    const root = createRoot(box);
    // as the end of a turn renders it: at once, from an event listener
    await outsideAct(() => flushSync(() => root.render(<Markdown text={"Last **words**"} />)));
    expect(box.querySelector("strong")?.textContent).toBe("words");
    act(() => root.unmount());
    // the effects of that render run after the next frame: not after the test
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  });
});
