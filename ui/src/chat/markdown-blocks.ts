// Splits an answer's Markdown into top-level pieces that parse the same alone
// as inside the whole text, so that a streamed answer parses each finished
// piece once and re-parses only its growing tail. The scanner follows a text
// that only grows: each update looks at the lines added since the last one.
//
// A split is made only where nothing before can reach past it: at a blank line
// outside a fenced code block, before a line that starts at the margin and
// does not open a list item (which could join the list before it). Texts that
// hold what reaches across blank lines anyway (link reference or footnote
// definitions, footnote references, HTML blocks) are not split at all, and
// neither are texts whose fences inside list items close in a way that the
// tracking here cannot follow.

// (per line, outside fenced code)
const NOT_SPLITTABLE = /^ {0,3}\[[^\]\n]*\]:|\[\^|^ {0,3}</;
const FENCE_OPEN = /^( {0,3})(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^( {0,3})(`{3,}|~{3,})[ \t]*$/;
const LIST_ITEM = /^([-+*]|\d{1,9}[.)])([ \t]|$)/;

// A piece's own copy of its text: a slice would keep the whole answer, as it
// stood when the piece was cut, alive for as long as the piece is shown.
const own = (s: string) => (s + " ").slice(0, -1);

export class BlockScanner {
  // the text as last given
  private text = "";
  // the start of the first line not looked at yet
  private at = 0;
  // where the current, unfinished piece began
  private start = 0;
  // inItem: the fence is indented under a list item rather than at the top
  private fence: { char: string; length: number; indent: number; inItem: boolean } | null = null;
  // since the last list item on the margin, no other line there
  private inList = false;
  private prevBlank = false;
  // Set once the text holds what a split could break: it is then one piece.
  whole = false;

  // Takes the text again, grown by what arrived since the last update, and
  // returns the pieces that are finished now, in order. Only whole lines are
  // looked at, unless `final` says the text is complete.
  update(text: string, final = false): string[] {
    const out: string[] = [];
    this.text = text;
    while (this.at < text.length && !this.whole) {
      const nl = text.indexOf("\n", this.at);
      if (nl < 0 && !final) break;
      const end = nl < 0 ? text.length : nl;
      const line = text.slice(this.at, end);
      // A fence inside a list item ends with the item, at a line on the margin.
      if (this.fence?.inItem && /^\S/.test(line)) this.fence = null;
      if (this.fence) {
        const close = FENCE_CLOSE.exec(line);
        if (close && close[2][0] === this.fence.char && close[2].length >= this.fence.length) {
          // (one less indented than its opener may end the item instead)
          if (this.fence.inItem && close[1].length < this.fence.indent) this.whole = true;
          this.fence = null;
        }
        this.prevBlank = false;
      } else {
        if (NOT_SPLITTABLE.test(line)) {
          this.whole = true;
          break;
        }
        const blank = line.trim() === "";
        if (!blank && this.prevBlank && this.at > this.start && /^\S/.test(line) && !LIST_ITEM.test(line)) {
          out.push(own(text.slice(this.start, this.at)));
          this.start = this.at;
        }
        if (/^\S/.test(line)) this.inList = LIST_ITEM.test(line);
        const open = FENCE_OPEN.exec(line);
        if (open && !(open[2][0] === "`" && open[3].includes("`")))
          this.fence = {
            char: open[2][0],
            length: open[2].length,
            indent: open[1].length,
            inItem: this.inList && open[1].length > 0,
          };
        this.prevBlank = blank;
      }
      this.at = nl < 0 ? text.length : nl + 1;
    }
    return this.whole ? [] : out;
  }

  // The unfinished piece: the text since the last split.
  tail(): string {
    return this.text.slice(this.start);
  }

  // Whether the unfinished piece, whose last line has not been looked at yet,
  // holds what would make the whole text one piece.
  tailBreaksSplits(): boolean {
    return NOT_SPLITTABLE.test(this.text.slice(this.at));
  }
}

// The pieces of a whole text, in order; joined they give the text back.
export function splitMarkdownBlocks(text: string): string[] {
  const s = new BlockScanner();
  const blocks = s.update(text, true);
  if (s.whole) return [text];
  const tail = s.tail();
  if (tail !== "" || blocks.length === 0) blocks.push(tail);
  return blocks;
}
