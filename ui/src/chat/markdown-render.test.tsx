import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { MarkdownWhole } from "./Markdown";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function html(text: string): string {
  const box = document.createElement("div");
  const root = createRoot(box);
  act(() => root.render(<MarkdownWhole text={text} />));
  const out = box.querySelector(".md-chunk")!.innerHTML;
  act(() => root.unmount());
  return out;
}

describe("Markdown rendering", () => {
  it.each([
    ["raw HTML is dropped, inline and as a block", 'a <img src=x onerror="alert(1)"> b\n\n<div>\n\nx\n\n</div>\n', "<p>a  b</p><p>x</p>"],
    ["a script address is not a link", "[x](javascript:alert(1)) [y](https://e.org/y)", '<p>[x](javascript:alert(1)) <a href="https://e.org/y" title="https://e.org/y">y</a></p>'],
    ["addresses with a scheme become links, file names do not", "see https://e.org/a and notes.md", '<p>see <a href="https://e.org/a" title="https://e.org/a">https://e.org/a</a> and notes.md</p>'],
    ["a table keeps its alignment", "| a | b |\n|:-|-:|\n| 1 | 2 |", '<table><thead><tr><th style="text-align: left;">a</th><th style="text-align: right;">b</th></tr></thead><tbody><tr><td style="text-align: left;">1</td><td style="text-align: right;">2</td></tr></tbody></table>'],
    ["task list items get a checkbox", "- [ ] open\n- [x] done\n- [y] not a task", '<ul><li class="task-list-item"><input type="checkbox" disabled=""> open</li><li class="task-list-item"><input type="checkbox" disabled=""> done</li><li>[y] not a task</li></ul>'],
    ["footnotes", "A claim.[^1]\n\n[^1]: The source.", '<p>A claim.<sup class="footnote-ref">[1]</sup></p><section class="footnotes"><hr><ol><li><p>The source.</p></li></ol></section>'],
    ["a fenced block names its language", "```ts\nlet a = 1 < 2;\n```", '<pre><code class="language-ts">let a = 1 &lt; 2;\n</code></pre>'],
    ["strikethrough, emphasis, code and line breaks", "~~gone~~ *e* **s** `c`  \nnext\nsame", "<p><s>gone</s> <em>e</em> <strong>s</strong> <code>c</code><br>next\nsame</p>"],
    ["an ordered list from 3", "3. a\n4. b", '<ol start="3"><li>a</li><li>b</li></ol>'],
  ])("%s", (_, text, want) => expect(html(text)).toBe(want));

  it("a done task's box is ticked", () => {
    const box = document.createElement("div");
    const root = createRoot(box);
    act(() => root.render(<MarkdownWhole text={"- [x] done\n- [ ] open"} />));
    expect([...box.querySelectorAll("input")].map((i) => (i as HTMLInputElement).checked)).toEqual([true, false]);
    act(() => root.unmount());
  });
});
