// "Agent Trace": every run of the agent loop, step by step, from the debug
// events. Listens only while visible; keeps its runs while hidden.
import { memo, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { listen } from "../bridge";
import { useFrameBatch } from "../chat/frame-batch";
import { Glyph } from "../glyphs";
import { EMPTY_TRACE, TRACE_EVENTS, applyTraceEvents, clearRuns, type TraceEvent, type TraceRun, type TraceStep } from "./trace";

type Props = { visible: boolean; clearKey: number };

export function TracePanel({ visible, clearKey }: Props) {
  const [state, setState] = useState(EMPTY_TRACE);
  const [width, setWidth] = useState(TRACE_WIDTH.initial);
  const end = useRef<HTMLDivElement>(null);
  const push = useFrameBatch<TraceEvent>((events) => setState((s) => applyTraceEvents(s, events)));

  useEffect(() => setState(EMPTY_TRACE), [clearKey]);

  useEffect(() => {
    if (!visible) return;
    let gone = false;
    const offs: (() => void)[] = [];
    for (const name of TRACE_EVENTS)
      void listen<Record<string, unknown>>(name, ({ payload }) => push({ ...(payload ?? {}), type: name } as TraceEvent)).then(
        (off) => (gone ? off() : offs.push(off)),
      );
    return () => {
      gone = true;
      offs.forEach((off) => off());
    };
  }, [visible, push]);

  // After every change of the runs the panel scrolls smoothly to its end; while
  // a step's text streams in, at most every SCROLL_EVERY_MS and once after the
  // last change (a smooth scroll restarted at every frame repaints the panel
  // each time).
  const scroll = useRef({ timer: 0 as ReturnType<typeof setTimeout> | 0, last: 0 });
  useEffect(() => {
    if (!visible) return;
    const s = scroll.current;
    if (s.timer) return;
    s.timer = setTimeout(
      () => {
        s.timer = 0;
        s.last = performance.now();
        end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
      },
      Math.max(0, s.last + SCROLL_EVERY_MS - performance.now()),
    );
  }, [state.runs, visible]);
  useEffect(() => () => void (scroll.current.timer && clearTimeout(scroll.current.timer)), []);

  if (!visible) return null;
  return (
    <aside className="trace-panel" style={{ width }}>
      <ResizeEdge width={width} onWidth={setWidth} />
      <header className="trace-header">
        <Glyph of="🔍" />
        <span className="trace-title">Agent Trace</span>
        {state.runs.length > 0 && (
          <button type="button" className="trace-clear" onClick={() => setState(clearRuns)}>
            Clear
          </button>
        )}
      </header>
      <div className="trace-body">
        {state.runs.length === 0 && <p className="trace-empty">Send a message to see the agent trace.</p>}
        {state.runs.map((r) => (
          <Run key={r.id} run={r} />
        ))}
        <div ref={end} />
      </div>
    </aside>
  );
}

export const TRACE_WIDTH = { initial: 320, min: 260, max: 400, step: 20 };
const SCROLL_EVERY_MS = 150;
const clampWidth = (w: number) => Math.round(Math.min(TRACE_WIDTH.max, Math.max(TRACE_WIDTH.min, w)));

// The panel's left edge: a drag moves it, the arrow keys move it by a step,
// Home and End to its narrowest and widest.
function ResizeEdge({ width, onWidth }: { width: number; onWidth: (w: number) => void }) {
  const drag = useRef<{ x: number; width: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const keys: Record<string, number> = {
    ArrowLeft: width + TRACE_WIDTH.step,
    ArrowRight: width - TRACE_WIDTH.step,
    Home: TRACE_WIDTH.min,
    End: TRACE_WIDTH.max,
  };
  return (
    <div
      className={dragging ? "trace-resize dragging" : "trace-resize"}
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize the trace panel"
      aria-valuemin={TRACE_WIDTH.min}
      aria-valuemax={TRACE_WIDTH.max}
      aria-valuenow={width}
      tabIndex={0}
      onKeyDown={(e: KeyboardEvent) => {
        if (!(e.key in keys)) return;
        e.preventDefault();
        onWidth(clampWidth(keys[e.key]));
      }}
      onPointerDown={(e: PointerEvent<HTMLDivElement>) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        drag.current = { x: e.clientX, width };
        setDragging(true);
      }}
      onPointerMove={(e: PointerEvent) => {
        // the edge is on the left: moving it left widens the panel
        if (drag.current) onWidth(clampWidth(drag.current.width + drag.current.x - e.clientX));
      }}
      onPointerUp={() => {
        drag.current = null;
        setDragging(false);
      }}
      onPointerCancel={() => {
        drag.current = null;
        setDragging(false);
      }}
    />
  );
}

// (a run or step that did not change keeps its rendering: only the last step
// of the last run changes while a turn streams)
const Run = memo(function Run({ run }: { run: TraceRun }) {
  const [open, setOpen] = useState(true);
  // Bumped when the run is opened again: then only its last step opens.
  const [reopened, setReopened] = useState(0);
  return (
    <section className="trace-run">
      <button
        type="button"
        className="trace-run-header"
        onClick={() => {
          if (!open) setReopened((n) => n + 1);
          setOpen(!open);
        }}
      >
        {open ? "▼" : "▶"} RUN #{run.id}{" "}
        {!run.done ? (
          <span className="trace-running">running…</span>
        ) : run.error !== undefined ? (
          <span className="trace-failed">✕ error</span>
        ) : (
          <span className="trace-done">✓ done</span>
        )}
        {run.totalMs !== undefined && <span className="trace-ms"> {run.totalMs}ms</span>}
      </button>
      {open &&
        run.steps.map((s, i) => (
          <Step key={`${reopened}-${s.index}`} step={s} startOpen={reopened === 0 || i === run.steps.length - 1} />
        ))}
      {open && run.error !== undefined && <div className="trace-error">{run.error}</div>}
    </section>
  );
});

const Step = memo(function Step({ step, startOpen }: { step: TraceStep; startOpen: boolean }) {
  const [open, setOpen] = useState(startOpen);
  const [schemas, setSchemas] = useState(false);
  const calls = step.toolCalls.length;
  const leftOut = step.leftOut ?? [];
  const text = step.llmText || step.tokens;
  return (
    <div className="trace-step">
      <button type="button" className="trace-step-header" onClick={() => setOpen(!open)}>
        {open ? "▼" : "▶"} Step {step.index + 1}
        {calls > 0 && (
          <span className="trace-badge">
            {calls} {calls > 1 ? "tools" : "tool"}
          </span>
        )}
        {step.durationMs !== undefined && <span className="trace-ms"> {step.durationMs}ms</span>}
      </button>
      {open && (
        <div className="trace-step-body">
          {(step.schemaNames.length > 0 || leftOut.length > 0) && (
            <div>
              <button type="button" className="trace-toggle" onClick={() => setSchemas(!schemas)}>
                Schemas ({step.schemaNames.length} tools sent)
              </button>
              {leftOut.length > 0 && (
                <div className="trace-left-out">
                  ⚠ {leftOut.length} left out: same name as a tool offered first
                </div>
              )}
              {schemas && (
                <ul className="trace-schemas">
                  {step.schemaNames.map((n, i) => (
                    <li key={i}>{n}</li>
                  ))}
                  {leftOut.map((l, i) => (
                    <li key={`left-${i}`} className="trace-left-out">
                      {l.name} from {l.source} left out: {l.kept} offers that name first
                    </li>
                  ))}
                </ul>
              )}
            </div>
          )}
          {step.thinking !== "" && (
            <details className="trace-thinking">
              <summary>
                <Glyph of="💭" size={12} /> Thinking ({step.thinking.length} chars)
              </summary>
              <StreamText className="trace-thinking-text" text={step.thinking} />
            </details>
          )}
          {text !== "" && <StreamText className={step.llmText ? "trace-text" : "trace-text trace-dim"} text={text} />}
          {step.toolCalls.map((c, i) => (
            <div key={i} className="trace-call">
              <div className="trace-call-name">
                <Glyph of="⚡" size={12} /> {c.name}
              </div>
              <pre className="trace-args">{c.args}</pre>
              {step.toolResults[i] && <pre className="trace-result">{step.toolResults[i].result}</pre>}
            </div>
          ))}
        </div>
      )}
    </div>
  );
});

// A text that grows while it streams, in pieces cut after a line break: each
// finished piece is a box of its own that the page lays out once, and only
// the last one changes (a single box of a long text would be laid out whole
// again at every frame). The pieces show exactly as the one text would.
const PIECE = 4096;

function StreamText({ text, className }: { text: string; className: string }) {
  const cut = useRef<{ text: string; pieces: string[]; at: number }>({ text: "", pieces: [], at: 0 });
  let c = cut.current;
  if (!text.startsWith(c.text.slice(-64), Math.max(0, c.text.length - 64)) || text.length < c.text.length)
    c = cut.current = { text: "", pieces: [], at: 0 };
  c.text = text;
  while (text.length - c.at > PIECE) {
    const nl = text.lastIndexOf("\n", c.at + PIECE);
    if (nl < c.at) break;
    // (a copy: a slice would keep the whole text of this moment alive)
    c.pieces = [...c.pieces, (text.slice(c.at, nl + 1) + " ").slice(0, -1)];
    c.at = nl + 1;
  }
  return (
    <div className={className}>
      {c.pieces.map((p, i) => (
        <TextPiece key={i} text={p} />
      ))}
      <div>{text.slice(c.at)}</div>
    </div>
  );
}

const TextPiece = memo(function TextPiece({ text }: { text: string }) {
  return <div className="trace-piece">{text}</div>;
});
