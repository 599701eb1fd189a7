// The long answers of the chat-stream benchmark and their split into events,
// built from bench/chat_stream/*.md as bench/shell_chat_stream.cpp does.
import { readFileSync } from "node:fs";

const here = (f: string) => new URL(`./chat_stream/${f}`, import.meta.url);

export const EVENTS = 10_000;
export const SECTIONS = 100;
export const MARKER = "END-OF-ANSWER-5b1e";
export const PROBE = readFileSync(here("probe.js"), "utf8");

const numbered = (section: string, n: number) => section.replaceAll("{n}", String(n));

// 100 short sections (a heading, a list, a short code block, a small table, a
// paragraph with a link): 46,161 bytes.
export function longAnswer(): string {
  const section = readFileSync(here("section.md"), "utf8");
  let text = "# A long answer\n\n";
  for (let n = 1; n <= SECTIONS; n++) text += numbered(section, n);
  return text + `That is all: ${MARKER}\n`;
}

// An answer of at least `bytes` bytes: short sections and long ones (a
// listing of 80 lines, a table of 30 rows) in turn.
export function sizedAnswer(bytes: number): string {
  const short = readFileSync(here("section.md"), "utf8");
  const long = readFileSync(here("long-section.md"), "utf8");
  let text = "# A long answer\n\n";
  for (let n = 1; text.length < bytes; n++) text += numbered(n % 2 ? short : long, n);
  return text + `That is all: ${MARKER}\n`;
}

// `count` consecutive pieces of near-equal length (the text is ASCII).
export function splitTokens(text: string, count: number): string[] {
  const out: string[] = [];
  for (let i = 0; i < count; i++) out.push(text.slice(Math.floor((i * text.length) / count), Math.floor(((i + 1) * text.length) / count)));
  return out;
}
