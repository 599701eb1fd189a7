import { act, useState } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useFrameBatch } from "./frame-batch";
import { Markdown, MarkdownWhole } from "./Markdown";
import { splitMarkdownBlocks } from "./markdown-blocks";
import { outsideAct } from "./outside-act";
import FIXTURE from "./fixtures/long-answer.md?raw";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The rendered markup without the chunk containers that group the pieces.
function flat(box: Element): string {
  const copy = box.cloneNode(true) as Element;
  for (const c of copy.querySelectorAll(".md-chunk")) c.replaceWith(...c.childNodes);
  return copy.innerHTML;
}

const frame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));

// Pieces beyond a frame's parsing budget are parsed in the frames after.
async function settled(box: Element) {
  for (let i = 0; i < 500 && box.querySelector("[data-pending]"); i++) await frame();
  expect(box.querySelector("[data-pending]")).toBeNull();
}

async function html(node: React.ReactNode): Promise<string> {
  const box = document.createElement("div");
  const root = createRoot(box);
  act(() => root.render(node));
  await settled(box);
  const out = flat(box);
  act(() => root.unmount());
  return out;
}

const oneShot = (text: string) => html(<MarkdownWhole text={text} />);

const CASES: [string, string][] = [
  ["the fixture", FIXTURE],
  ["a reference link defined after its use", "See [the docs][d].\n\nMore.\n\n[d]: https://example.com/d\n"],
  ["a footnote", "A claim.[^1]\n\nMore text.\n\n[^1]: The source.\n"],
  ["an HTML block with blank lines", "<pre>\n\nkept\n\n</pre>\n\nafter\n"],
  ["a fence indented at the top level", "  ```\ncode\n\nmore\n  ```\n\nafter\n"],
  ["a fence in a list item closed less indented", "1. x\n   ```\n   a\n  ```\n\nstill code?\n\nmore\n"],
  ["a fence in a list item ended by the margin", "- x\n  ```\n  a\n\nb\n\nc\n"],
  ["a loose list after a paragraph", "Intro\n\n- a\n\n- b\n\n  continued\n\nEnd\n"],
  ["an unclosed fence", "Text\n\n```js\nlet a = 1;\n\nlet b"],
  ["a tilde fence closed by backticks", "~~~\na\n```\n\nb\n~~~\n\nc\n"],
];

// A long answer whose end is "words.", shown as the page shows one: its text
// handed over through a frame batch, the end at once.
const LONG_ANSWER = Array.from({ length: 30 }, () => FIXTURE).join("\n") + "\n\nThe very **last** words.";
function streamedAnswer() {
  const box = document.createElement("div");
  const root = createRoot(box);
  let push: (t: string) => void = () => {};
  function Answer() {
    const [shown, setShown] = useState("");
    push = useFrameBatch<string>((items) => setShown(items.at(-1)!), (t) => t.endsWith("words."));
    return <Markdown text={shown} />;
  }
  act(() => root.render(<Answer />));
  return { box, root, push };
}

afterEach(() => vi.unstubAllGlobals());

describe("Markdown in pieces", () => {
  it("splits the fixture into many pieces that join back to the text", () => {
    const pieces = splitMarkdownBlocks(FIXTURE);
    expect(pieces.length).toBeGreaterThanOrEqual(8);
    expect(pieces.join("")).toBe(FIXTURE);
  });

  it.each(CASES)("%s renders as the whole text parsed at once", async (_, text) => {
    expect(await html(<Markdown text={text} />)).toBe(await oneShot(text));
  });

  it("an answer streamed in small deltas ends as the one-shot render of its whole text", async () => {
    const box = document.createElement("div");
    const root = createRoot(box);
    for (let at = 0; at <= FIXTURE.length; at += 7) act(() => root.render(<Markdown text={FIXTURE.slice(0, at)} />));
    act(() => root.render(<Markdown text={FIXTURE} />));
    await settled(box);
    expect(flat(box)).toBe(await oneShot(FIXTURE));
    act(() => root.unmount());
  });

  it("a long answer arriving at once shows all its text, parses a part of it per frame, and ends as the one-shot render", async () => {
    const text = Array.from({ length: 30 }, () => FIXTURE).join("\n");
    const whole = document.createElement("div");
    const wholeRoot = createRoot(whole);
    act(() => wholeRoot.render(<MarkdownWhole text={text} />));
    const all = whole.getElementsByTagName("*").length;

    const box = document.createElement("div");
    const root = createRoot(box);
    // (the clock held still: the elements, not a busy machine's time, bound
    // what the first frame parses)
    const clock = vi.spyOn(performance, "now").mockReturnValue(performance.now());
    act(() => root.render(<Markdown text={text} />));
    clock.mockRestore();
    // The first frame makes a bounded part of the elements; what waits shows
    // as its text, a run of waiting pieces as one block.
    const made = box.getElementsByTagName("*").length;
    expect(made).toBeLessThan(all / 3);
    const waiting = box.querySelectorAll(".md-pending");
    expect(waiting.length).toBeGreaterThan(0);
    expect(waiting.length).toBeLessThanOrEqual(box.querySelectorAll(".md-chunk").length);
    expect(box.textContent!.replace(/\s+/g, "")).toContain(whole.textContent!.replace(/\s+/g, "").slice(-200));
    await settled(box);
    expect(flat(box)).toBe(flat(whole));
    act(() => root.unmount());
    act(() => wholeRoot.unmount());
  });

  it("the end of a turn renders its last words at once and leaves the pieces that wait to the frames after", async () => {
    const { box, root, push } = streamedAnswer();
    // as the page's event listener hands the end over
    await outsideAct(() => push(LONG_ANSWER));
    expect(box.querySelector(".markdown > :last-child strong")?.textContent).toBe("last");
    // only the last piece's elements, not a frame's parsing budget
    expect(box.getElementsByTagName("*").length).toBeLessThan(40);
    await settled(box);
    expect(flat(box)).toBe(await oneShot(LONG_ANSWER));
    act(() => root.unmount());
  });

  it("the frame after the end of a turn shows it without parsing what waited before the end", async () => {
    const { box, root, push } = streamedAnswer();
    // most of the answer streams in: its frame leaves pieces waiting
    await outsideAct(() => push(LONG_ANSWER.slice(0, LONG_ANSWER.length / 2)));
    await frame();
    expect(box.querySelector("[data-pending]")).not.toBeNull();
    // Frames held back, as when they come late: the renderer then runs the
    // end's effects from a timer, before the next frame.
    const held: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => held.push(f));
    await outsideAct(() => push(LONG_ANSWER));
    const made = box.getElementsByTagName("*").length;
    await act(() => new Promise((r) => setTimeout(r, 100)));
    // the next frame
    for (const f of held.splice(0)) act(() => f(performance.now()));
    expect(box.getElementsByTagName("*").length).toBe(made);
    vi.unstubAllGlobals();
    for (const f of held.splice(0)) act(() => f(performance.now()));
    await settled(box);
    expect(flat(box)).toBe(await oneShot(LONG_ANSWER));
    act(() => root.unmount());
  });
});
