// The contrast of what the page shows: every visible text node, every text
// field's value or placeholder, and every icon of the icon set, against the
// background it is drawn on (the backgrounds of its ancestors, composed, with
// the opacity of the element and its ancestors applied). Text needs 4.5:1,
// large text (24 px, or 18.66 px bold) and icons 3:1 (WCAG 2.1, 1.4.3 and
// 1.4.11). Disabled controls are left out, as the rules leave out inactive
// components; so is what a control shows of a disabled state of its own
// ([aria-disabled], a switched-off service's `.off`).
import type { Page } from "playwright-core";

export type ContrastFailure = { text: string; where: string; fg: string; bg: string; ratio: number; needs: number };

// Runs in the page.
function audit(within: string | null): ContrastFailure[] {
  const root = (within && document.querySelector(within)) || document.body;
  type RGBA = [number, number, number, number];
  const parse = (c: string): RGBA => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (m) {
      const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    }
    // (what color-mix() computes to)
    const s = /color\(srgb ([^)]+)\)/.exec(c);
    if (!s) return [0, 0, 0, 0];
    const p = s[1].split(/[ /]+/).filter(Boolean).map(Number);
    return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1];
  };
  const over = (top: RGBA, under: RGBA): RGBA => {
    const a = top[3] + under[3] * (1 - top[3]);
    if (a === 0) return [0, 0, 0, 0];
    const mix = (i: number) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a;
    return [mix(0), mix(1), mix(2), a];
  };
  const lum = ([r, g, b]: RGBA) => {
    const f = (v: number) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ratio = (a: RGBA, b: RGBA) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const hex = (c: RGBA) => `rgb(${c.slice(0, 3).map(Math.round).join(",")}${c[3] < 1 ? `,${c[3].toFixed(2)}` : ""})`;
  const canvas: RGBA = parse(getComputedStyle(document.documentElement).backgroundColor);
  // The backdrop of an element: its ancestors' backgrounds composed, outermost
  // first; a dialog's content is drawn over the page's dimmed backdrop.
  const background = (el: Element): RGBA => {
    const chain: Element[] = [];
    for (let e: Element | null = el; e; e = e.parentElement) chain.push(e);
    let bg: RGBA = canvas[3] === 1 ? canvas : [255, 255, 255, 1];
    for (const e of chain.reverse()) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) bg = over(c, bg);
    }
    return bg;
  };
  const opacity = (el: Element) => {
    let o = 1;
    for (let e: Element | null = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  };
  const exempt = (el: Element) =>
    !!el.closest(":disabled, [aria-disabled='true'], .off") || el.closest("option") !== null;
  const shown = (el: Element) =>
    el.checkVisibility({ opacityProperty: false, visibilityProperty: true, contentVisibilityAuto: true }) &&
    el.getClientRects().length > 0;
  const inView = (r: DOMRect) => r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
  const where = (el: Element) => {
    const parts: string[] = [];
    for (let e: Element | null = el; e && parts.length < 3; e = e.parentElement)
      parts.unshift(e.tagName.toLowerCase() + (e.classList.length ? `.${[...e.classList].join(".")}` : ""));
    return parts.join(" > ");
  };
  const out: ContrastFailure[] = [];
  const check = (el: Element, color: string, text: string, needs: number) => {
    const bg = background(el);
    const fg = parse(color);
    const seen = over([fg[0], fg[1], fg[2], fg[3] * opacity(el)], bg);
    const r = ratio(seen, bg);
    if (r + 0.005 < needs) out.push({ text: text.slice(0, 60), where: where(el), fg: hex(seen), bg: hex(bg), ratio: Math.round(r * 100) / 100, needs });
  };
  const large = (s: CSSStyleDeclaration) => {
    const px = parseFloat(s.fontSize);
    return px >= 24 || (px >= 18.66 && Number(s.fontWeight) >= 700);
  };

  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = (n as Text).data.trim();
    const el = n.parentElement;
    if (!text || !el || exempt(el) || !shown(el) || el.closest("svg, script, style, textarea, select")) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    if (![...range.getClientRects()].some(inView)) continue;
    const s = getComputedStyle(el);
    check(el, s.color, text, large(s) ? 3 : 4.5);
  }
  for (const el of root.querySelectorAll("input, textarea, select")) {
    if (exempt(el) || !shown(el) || !inView(el.getBoundingClientRect())) continue;
    const f = el as HTMLInputElement;
    if (["checkbox", "radio", "range", "hidden", "file", "color"].includes(f.type)) continue;
    const s = getComputedStyle(el);
    if (f.value !== "" || el.tagName === "SELECT") check(el, s.color, f.value || "(select)", large(s) ? 3 : 4.5);
    else if (f.placeholder) check(el, getComputedStyle(el, "::placeholder").color, `placeholder: ${f.placeholder}`, 4.5);
  }
  for (const svg of root.querySelectorAll("svg.lucide")) {
    if (exempt(svg) || !shown(svg) || !inView(svg.getBoundingClientRect())) continue;
    check(svg, getComputedStyle(svg).color, `icon ${[...svg.classList].join(" ")}`, 3);
  }
  return out;
}

// The failures of the page as it is shown now, each once; inside the element
// `within` alone when one is given (a modal dialog over the dimmed page).
export async function contrastFailures(page: Page, within: string | null = null): Promise<ContrastFailure[]> {
  const found = await page.evaluate(audit, within);
  const seen = new Set<string>();
  return found.filter((f) => {
    const k = `${f.where}|${f.fg}|${f.bg}`;
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}
