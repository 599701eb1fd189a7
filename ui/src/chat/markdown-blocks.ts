// Splits an answer's Markdown into top-level pieces that parse the same alone
// as inside the whole text, so that a streamed answer parses each finished
// piece once and re-parses only its growing tail.
//
// A split is made only where nothing before can reach past it: at a blank line
// outside a fenced code block, before a line that starts at the margin and
// does not open a list item (which could join the list before it). Texts that
// hold what reaches across blank lines anyway (link reference or footnote
// definitions, footnote references, HTML blocks) are not split at all, and
// neither are texts whose fences inside list items close in a way that the
// tracking here cannot follow.

const NOT_SPLITTABLE = /^ {0,3}\[[^\]\n]*\]:|\[\^|^ {0,3}</m;
const FENCE_OPEN = /^( {0,3})(`{3,}|~{3,})(.*)$/;
const LIST_ITEM = /^([-+*]|\d{1,9}[.)])([ \t]|$)/;

// The pieces, in order; joined they give the text back.
export function splitMarkdownBlocks(text: string): string[] {
  if (NOT_SPLITTABLE.test(text)) return [text];
  const blocks: string[] = [];
  // inItem: the fence is indented under a list item rather than at the top
  let fence: { char: string; length: number; indent: number; inItem: boolean } | null = null;
  let inList = false; // since the last list item on the margin, no other line there
  let start = 0; // where the current piece began
  let prevBlank = false;
  let at = 0;
  while (at < text.length) {
    const nl = text.indexOf("\n", at);
    const end = nl < 0 ? text.length : nl;
    const line = text.slice(at, end);
    // A fence inside a list item ends with the item, at a line on the margin.
    if (fence?.inItem && /^\S/.test(line)) fence = null;
    if (fence) {
      const close = /^( {0,3})(`{3,}|~{3,})[ \t]*$/.exec(line);
      if (close && close[2][0] === fence.char && close[2].length >= fence.length) {
        // (one less indented than its opener may end the item instead)
        if (fence.inItem && close[1].length < fence.indent) return [text];
        fence = null;
      }
      prevBlank = false;
    } else {
      const blank = line.trim() === "";
      if (!blank && prevBlank && at > start && /^\S/.test(line) && !LIST_ITEM.test(line)) {
        blocks.push(text.slice(start, at));
        start = at;
      }
      if (/^\S/.test(line)) inList = LIST_ITEM.test(line);
      const open = FENCE_OPEN.exec(line);
      if (open && !(open[2][0] === "`" && open[3].includes("`")))
        fence = { char: open[2][0], length: open[2].length, indent: open[1].length, inItem: inList && open[1].length > 0 };
      prevBlank = blank;
    }
    at = nl < 0 ? text.length : nl + 1;
  }
  if (start < text.length || blocks.length === 0) blocks.push(text.slice(start));
  return blocks;
}
