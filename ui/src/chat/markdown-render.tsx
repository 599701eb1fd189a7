// Markdown with GitHub's extensions (tables, strikethrough, autolinks, task
// lists, footnotes) turned into elements, never into markup: raw HTML in the
// text is dropped, and a link never navigates the page: a click hands an http,
// https, mailto or tel address to the system's browser.
//
// The parser is markdown-it (CommonMark), chosen for speed: a long answer is
// parsed as it streams in, and markdown-it reads Markdown several times faster
// than the unified/micromark pipeline it replaced (bench/chat_stream_results.md).
import MarkdownIt from "markdown-it";
import type { Token } from "markdown-it";
import footnote from "markdown-it-footnote";
import { Fragment, createElement, type CSSProperties, type ReactNode } from "react";
import { openUrl } from "../bridge";
import { openableUrl } from "./links";

// HTML is recognised (so that it takes the place CommonMark gives it) and then
// dropped; autolinks only for addresses with a scheme or "www." (not bare
// names such as "notes.md", which are file names far more often than sites).
const md = new MarkdownIt({ html: true, linkify: true, typographer: false }).use(footnote);
md.linkify.set({ fuzzyLink: false });

// Task list items: "[ ]", "[x]" or "[X]" and a blank at the start of a list
// item's first paragraph become a checkbox.
const TASK = /^\[([ xX])\][ \t]/;
md.core.ruler.before("inline", "task_lists", (state) => {
  const t = state.tokens;
  for (let i = 2; i < t.length; i++) {
    if (t[i].type !== "inline" || t[i - 1].type !== "paragraph_open" || t[i - 2].type !== "list_item_open") continue;
    const m = TASK.exec(t[i].content);
    if (!m) continue;
    t[i - 2].meta = { ...t[i - 2].meta, task: m[1] !== " " };
    t[i].content = t[i].content.slice(m[0].length);
  }
});

// The link finder builds its patterns on first use: here, when this module
// loads (fetched when the first message is sent), rather than in the first
// frame of an answer.
md.parse("https://example.com", {});

function Link({ href, title, children }: { href: string; title?: string; children?: ReactNode }) {
  const url = openableUrl(href);
  return (
    <a
      href={url ?? undefined}
      title={title ?? url ?? undefined}
      onClick={(e) => {
        e.preventDefault();
        if (url) void openUrl(url).catch(() => {});
      }}
    >
      {children}
    </a>
  );
}

function attr(t: Token, name: string): string | undefined {
  const v = t.attrGet(name);
  return v === null ? undefined : String(v);
}

// "text-align:right" (table cells) as a style object.
function cellStyle(t: Token): CSSProperties | undefined {
  const m = /text-align:\s*(left|right|center)/.exec(attr(t, "style") ?? "");
  return m ? { textAlign: m[1] as CSSProperties["textAlign"] } : undefined;
}

function footnoteCaption(t: Token): string {
  const { id, subId } = t.meta as { id: number; subId: number };
  return `[${id + 1}${subId > 0 ? `:${subId}` : ""}]`;
}

// How many elements the builds since the last reset made (a rough measure of
// what the page will have to lay out).
let made = 0;

// Elements of tokens[from, to) (one nesting level), and where they ended.
function build(tokens: Token[], from: number, to: number): ReactNode[] {
  const out: ReactNode[] = [];
  let i = from;
  while (i < to) {
    const t = tokens[i];
    if (t.nesting === 1) {
      // the matching close: the next token back at this level
      let depth = 1;
      let j = i + 1;
      for (; j < to; j++) {
        depth += tokens[j].nesting;
        if (depth === 0) break;
      }
      const children = build(tokens, i + 1, j);
      out.push(open(t, children, out.length));
      made++;
      i = j + 1;
      continue;
    }
    if (t.nesting === 0) {
      const node = leaf(t, out.length);
      if (node !== null) out.push(node);
      if (typeof node === "object" && node !== null) made++;
    }
    i++;
  }
  return out;
}

function open(t: Token, children: ReactNode[], key: number): ReactNode {
  switch (t.type) {
    case "paragraph_open":
      // a tight list's paragraphs show their text alone
      return createElement(t.hidden ? Fragment : "p", { key }, ...children);
    case "link_open":
      return createElement(Link, { key, href: attr(t, "href") ?? "", title: attr(t, "title") }, ...children);
    case "ordered_list_open": {
      const start = Number(attr(t, "start") ?? 1);
      return createElement("ol", { key, start: start !== 1 ? start : undefined }, ...children);
    }
    case "list_item_open":
      if (t.meta && typeof t.meta.task === "boolean")
        return createElement(
          "li",
          { key, className: "task-list-item" },
          createElement("input", { type: "checkbox", disabled: true, checked: t.meta.task, key: "box" }),
          " ",
          ...children,
        );
      return createElement("li", { key }, ...children);
    case "th_open":
    case "td_open":
      return createElement(t.tag, { key, style: cellStyle(t) }, ...children);
    case "footnote_block_open":
      return createElement(
        "section",
        { key, className: "footnotes" },
        createElement("hr", { key: "sep" }),
        createElement("ol", { key: "list" }, ...children),
      );
    case "footnote_open":
      return createElement("li", { key }, ...children);
    default:
      return createElement(t.tag || Fragment, { key }, ...children);
  }
}

function leaf(t: Token, key: number): ReactNode {
  switch (t.type) {
    case "inline":
      return t.children ? createElement(Fragment, { key }, ...build(t.children, 0, t.children.length)) : null;
    case "text":
    case "text_special":
      return t.content;
    case "softbreak":
      return "\n";
    case "hardbreak":
      return createElement("br", { key });
    case "code_inline":
      return createElement("code", { key }, t.content);
    case "fence":
    case "code_block": {
      const lang = t.info.trim().split(/\s+/)[0];
      return createElement("pre", { key }, createElement("code", { className: lang ? `language-${lang}` : undefined }, t.content));
    }
    case "hr":
      return createElement("hr", { key });
    case "image":
      return createElement("img", { key, src: attr(t, "src"), alt: t.content, title: attr(t, "title") });
    case "footnote_ref":
      return createElement("sup", { key, className: "footnote-ref" }, footnoteCaption(t));
    // raw HTML is dropped; so is a footnote's link back to its reference
    default:
      return null;
  }
}

// The elements of a Markdown text.
export function renderMarkdown(text: string): ReactNode[] {
  return renderMarkdownCounted(text).nodes;
}

// The same, with about how many elements they make.
export function renderMarkdownCounted(text: string): { nodes: ReactNode[]; elements: number } {
  const tokens = md.parse(text, {});
  made = 0;
  const nodes = build(tokens, 0, tokens.length);
  return { nodes, elements: made };
}
