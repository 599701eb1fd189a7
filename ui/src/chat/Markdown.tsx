// An answer's Markdown, rendered as it streams in at a cost that follows what
// arrived rather than the whole text:
// - the text is cut into top-level pieces (markdown-blocks.ts); a finished
//   piece is parsed once, only the growing last one is parsed again;
// - finished pieces are gathered into chunks of a few kilobytes; a complete
//   chunk is rendered once and never again, and the page skips its layout and
//   painting while it is out of view (content-visibility), so that a long
//   answer does not lay out its finished part again at every frame;
// - parsing has a budget per frame, in time and in the elements it makes (each
//   costs the page's style and layout work in that frame, even inside a chunk
//   that is out of view): when a burst brings more than that, the pieces
//   nearest the end (the ones in view) are parsed first and the others show as
//   plain text until later frames reach them;
// - the render that ends a turn (see frame-batch.ts) parses only the growing
//   last piece: the answer's last words show at once, and what waits follows
//   in the frames after.
import { Fragment, memo, useEffect, useLayoutEffect, useReducer, useRef, type ReactNode } from "react";
import { inUrgentRender, onNextFrame } from "./frame-batch";
import { BlockScanner } from "./markdown-blocks";
import { renderMarkdown, renderMarkdownCounted } from "./markdown-render";

// A chunk closes once it holds this much text, or this many pieces.
const CHUNK_BYTES = 4096;
const CHUNK_PIECES = 48;
// Parsing per frame beyond the growing last piece: its time, and about how
// many elements the parsed pieces (the growing one included) may make.
const PARSE_BUDGET_MS = 8;
const ELEMENT_BUDGET = 600;

type Piece = { id: number; text: string; nodes: ReactNode[] | null };
type Chunk = { id: number; pieces: Piece[]; bytes: number; closed: boolean };

// Everything one answer keeps between renders; the text only grows.
class AnswerPieces {
  scanner = new BlockScanner();
  chunks: Chunk[] = [];
  text = "";
  private nextId = 0;
  // the whole text parsed at once (a text that cannot be split), when it was
  whole: { text: string; nodes: ReactNode[]; ms: number; at: number } | null = null;

  // Whether `text` is this answer's text grown (rather than another text).
  follows(text: string): boolean {
    const n = this.text.length;
    return text.length >= n && text.startsWith(this.text.slice(Math.max(0, n - 64)), Math.max(0, n - 64));
  }

  update(text: string) {
    this.text = text;
    for (const piece of this.scanner.update(text)) this.add(piece);
  }

  private add(text: string) {
    const piece: Piece = { id: this.nextId++, text, nodes: null };
    const last = this.chunks.at(-1);
    if (last && !last.closed) {
      const pieces = [...last.pieces, piece];
      const bytes = last.bytes + text.length;
      this.chunks[this.chunks.length - 1] = { ...last, pieces, bytes, closed: bytes >= CHUNK_BYTES || pieces.length >= CHUNK_PIECES };
    } else {
      this.chunks.push({ id: this.nextId++, pieces: [piece], bytes: text.length, closed: text.length >= CHUNK_BYTES });
    }
  }

  // How many pieces wait to be parsed.
  waiting(): number {
    let n = 0;
    for (const chunk of this.chunks) for (const p of chunk.pieces) if (p.nodes === null) n++;
    return n;
  }

  // Parses waiting pieces, those nearest the end first, until the time or the
  // elements are spent (the first one whatever it makes, so that each frame
  // moves on); returns how many still wait.
  parse(deadline: number, elements: number): number {
    let waiting = 0;
    let first = true;
    for (let c = this.chunks.length - 1; c >= 0; c--) {
      const chunk = this.chunks[c];
      if (!chunk.pieces.some((p) => p.nodes === null)) continue;
      const pieces = chunk.pieces.slice();
      let parsed = false;
      for (let i = pieces.length - 1; i >= 0; i--) {
        if (pieces[i].nodes !== null) continue;
        if (first || (elements > 0 && performance.now() < deadline)) {
          const { nodes, elements: made } = renderMarkdownCounted(pieces[i].text);
          pieces[i] = { ...pieces[i], nodes };
          elements -= made;
          parsed = true;
          first = false;
        } else waiting++;
      }
      if (parsed) this.chunks[c] = { ...chunk, pieces };
    }
    return waiting;
  }
}

const PieceView = memo(function PieceView({ nodes }: { nodes: ReactNode[] }) {
  return <>{nodes}</>;
});

// A rough height for a chunk that has never been in view, so that the page's
// length is about right before it is laid out.
function estimatedHeight(chunk: Chunk): number {
  let lines = 0;
  for (const p of chunk.pieces)
    for (let at = 0; at <= p.text.length; ) {
      const nl = p.text.indexOf("\n", at);
      const end = nl < 0 ? p.text.length : nl;
      lines += Math.max(1, Math.ceil((end - at) / 90));
      at = end + 1;
    }
  return lines * 20;
}

// The parsed pieces as their elements; a run of pieces not parsed yet as one
// text (a burst leaves hundreds of them per frame).
function pieceViews(pieces: Piece[]): ReactNode[] {
  const out: ReactNode[] = [];
  for (let i = 0; i < pieces.length; ) {
    const p = pieces[i];
    if (p.nodes) {
      out.push(<PieceView key={p.id} nodes={p.nodes} />);
      i++;
      continue;
    }
    let j = i + 1;
    while (j < pieces.length && !pieces[j].nodes) j++;
    const text = j === i + 1 ? p.text : pieces.slice(i, j).map((q) => q.text).join("");
    out.push(
      <div key={`t${p.id}`} className="md-pending">
        {text}
      </div>,
    );
    i = j;
  }
  return out;
}

// A closed chunk (no more pieces join it) is skipped by the page while it is
// out of view, whether or not all its pieces are parsed yet.
const ChunkView = memo(function ChunkView({ chunk }: { chunk: Chunk }) {
  return (
    <div
      className={chunk.closed ? "md-chunk md-closed" : "md-chunk"}
      style={chunk.closed ? { containIntrinsicSize: `auto ${estimatedHeight(chunk)}px` } : undefined}
    >
      {pieceViews(chunk.pieces)}
    </div>
  );
});

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  const state = useRef<AnswerPieces | null>(null);
  const [, again] = useReducer((n: number) => n + 1, 0);
  if (state.current === null || !state.current.follows(text)) state.current = new AnswerPieces();
  const s = state.current;
  const start = performance.now();
  s.update(text);

  let body: ReactNode;
  let waiting = 0;
  if (s.scanner.whole || s.scanner.tailBreaksSplits()) {
    // One piece: parsed again as it grows, but no more than about a fifth of
    // the time, so that a long text of this kind does not hold the page.
    const w = s.whole;
    if (!w || (w.text !== text && start - w.at >= 4 * w.ms)) {
      const nodes = renderMarkdown(text);
      s.whole = { text, nodes, ms: performance.now() - start, at: start };
    }
    waiting = s.whole!.text === text ? 0 : 1;
    body = <div className="md-chunk">{s.whole!.nodes}</div>;
  } else {
    s.whole = null;
    const tail = s.scanner.tail();
    const parsed = tail === "" ? null : renderMarkdownCounted(tail);
    const tailNodes = parsed?.nodes;
    waiting = inUrgentRender() ? s.waiting() : s.parse(start + PARSE_BUDGET_MS, ELEMENT_BUDGET - (parsed?.elements ?? 0));
    body = (
      <>
        {s.chunks.map((c) => (
          <ChunkView key={c.id} chunk={c} />
        ))}
        {tailNodes && <div className="md-chunk">{tailNodes}</div>}
      </>
    );
  }

  // What waits is parsed in the next frames: in the same callback as the
  // frame's new events, so that one render takes both. The frame after the
  // render that ends a turn only shows the last words: that render takes back
  // at once a frame's parsing asked for before it (an effect's own cleanup
  // would come later), and what it leaves waiting is parsed from the frame
  // after that one on (its effect may run before the next frame or after it).
  const asked = useRef<(() => void) | null>(null);
  const urgent = inUrgentRender();
  useLayoutEffect(() => {
    if (urgent) asked.current?.();
  });
  useEffect(() => {
    if (waiting === 0) return;
    let cancel = urgent ? onNextFrame(() => (cancel = onNextFrame(again))) : onNextFrame(again);
    const stop = () => cancel();
    asked.current = stop;
    return stop;
  });

  return (
    <div className="markdown" data-pending={waiting > 0 ? waiting : undefined}>
      {body}
    </div>
  );
});

// One text parsed at once, without pieces or chunks.
export function MarkdownWhole({ text }: { text: string }) {
  return (
    <div className="markdown">
      <div className="md-chunk">
        <Fragment>{renderMarkdown(text)}</Fragment>
      </div>
    </div>
  );
}
