// The conversation: the welcome block, or the rows of the current chat.
import { Copy } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import logo from "../assets/ombr.png";
import { invoke, save } from "../bridge";
import { Glyph } from "../glyphs";
import { useEscape } from "../keyboard";
import { Markdown } from "./LazyMarkdown";
import { ToolResultView } from "./ToolResultView";
import type { UiMessage } from "./conversation";

export const SUGGESTIONS = [
  { icon: "🔍", title: "Search the web", prompt: "What are the latest developments in AI?" },
  { icon: "📁", title: "Browse files", prompt: "List the files in my Documents folder" },
  { icon: "⚡", title: "Quick question", prompt: "Explain quantum computing in simple terms" },
];

const SCROLL_EVERY_MS = 150;

type Props = {
  rows: UiMessage[];
  busy: boolean;
  onSend: (prompt: string) => void;
  onAttach: (path: string, prompt: string) => void;
};

export function Conversation({ rows, busy, onSend, onAttach }: Props) {
  const end = useRef<HTMLDivElement>(null);
  // After every change of the rows the view scrolls smoothly to its end: at
  // once for a new row; while a row only grows (a streamed answer), at most
  // every SCROLL_EVERY_MS and once more after the last growth, since restarting
  // a smooth scroll on every frame costs a repaint of the view each time.
  const scroll = useRef({ count: -1, timer: 0 as ReturnType<typeof setTimeout> | 0, last: 0 });
  useEffect(() => {
    const s = scroll.current;
    const go = () => {
      s.timer = 0;
      s.last = performance.now();
      end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
    };
    if (rows.length !== s.count) {
      s.count = rows.length;
      if (s.timer) clearTimeout(s.timer);
      go();
    } else if (!s.timer) {
      s.timer = setTimeout(go, Math.max(0, s.last + SCROLL_EVERY_MS - performance.now()));
    }
  }, [rows]);
  useEffect(() => () => void (scroll.current.timer && clearTimeout(scroll.current.timer)), []);

  if (rows.length === 0 && !busy)
    return (
      <div className="conversation">
        <div className="welcome">
          <img className="welcome-logo" src={logo} alt="Ombrevia" width={96} height={96} />
          <h1>Ombrevia</h1>
          <p>Your local AI assistant with tools &amp; APIs</p>
          <div className="suggestions">
            {SUGGESTIONS.map((s) => (
              <button key={s.title} type="button" className="suggestion" onClick={() => onSend(s.prompt)}>
                <Glyph of={s.icon} size={18} className="suggestion-icon" />
                <span className="suggestion-title">{s.title}</span>
                <span className="suggestion-prompt">{s.prompt}</span>
              </button>
            ))}
          </div>
        </div>
      </div>
    );

  const streaming = rows.some((m) => m.role === "assistant" && m.streaming);
  return (
    <div className="conversation">
      <div className="rows">
        {rows.map((m) => (
          <Row key={m.id} m={m} onSend={onSend} onAttach={onAttach} />
        ))}
        {busy && !streaming && (
          <div className="row assistant">
            <Avatar />
            <Dots />
          </div>
        )}
        <div ref={end} />
      </div>
    </div>
  );
}

const Avatar = () => <img className="avatar" src={logo} alt="Ombr" width={28} height={28} />;
const Dots = () => (
  <span className="dots" aria-label="thinking">
    <span />
    <span />
    <span />
  </span>
);

const Row = memo(function Row({ m, onSend, onAttach }: { m: UiMessage } & Pick<Props, "onSend" | "onAttach">) {
  switch (m.role) {
    case "user": {
      // A message of attachments alone is shown as its "Attached: …" line,
      // without the blank lines that part it from a text.
      const shown = m.text.replace(/^\n+/, "");
      return (
        <div className="row user">
          {m.imageDataUrls.length > 0 && (
            <div className="thumbs">
              {m.imageDataUrls.map((u, i) => (
                <img key={i} src={u} alt="attached image" className="thumb" />
              ))}
            </div>
          )}
          {shown !== "" && <div className="bubble">{shown}</div>}
        </div>
      );
    }
    case "assistant": {
      const waiting = m.streaming && m.text === "" && m.toolCalls.length === 0;
      return (
        <div className="row assistant">
          <Avatar />
          <div className="answer">
            {m.toolCalls.map((c, i) => (
              <div key={i} className="tool-badge">
                <Glyph of="⚡" size={12} />
                <span className="tool-badge-name">{c.name}</span>
                {c.args !== "" && (
                  <code className="tool-badge-args" title={c.args}>
                    {c.args}
                  </code>
                )}
              </div>
            ))}
            {/* The Markdown keeps its place when the row finishes, so that its
                parsed pieces are kept rather than parsed again. */}
            {waiting ? <Dots /> : (m.streaming || m.text !== "") && <Markdown text={m.text} />}
            {m.streaming && !waiting && <span className="cursor" />}
            {!m.streaming && m.text !== "" && <AnswerActions text={m.text} />}
          </div>
        </div>
      );
    }
    case "tool-result":
      return (
        <div className="row tool">
          <ToolResultView name={m.toolName} result={m.text} args={m.toolArgs} onSend={onSend} onAttach={onAttach} />
        </div>
      );
    case "error":
      return <div className="row error">⚠ {m.text}</div>;
  }
});

const FORMATS = [
  { label: "TXT", hint: "Plain text", filter: { name: "Text File", extensions: ["txt"] } },
  { label: "PDF", hint: "PDF document", filter: { name: "PDF", extensions: ["pdf"] } },
  { label: "DOC", hint: "Word document", filter: { name: "Word Document", extensions: ["docx"] } },
];

function AnswerActions({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const [menu, setMenu] = useState(false);
  const [place, setPlace] = useState<CSSProperties | undefined>(undefined);
  const box = useRef<HTMLDivElement>(null);
  const menuBox = useRef<HTMLDivElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  useEscape(menu, () => {
    setMenu(false);
    opener.current?.focus();
  });

  // The menu opens under its button, or over it when the conversation has no
  // room left below (the newest answer stands at its foot); when neither
  // fits, the conversation scrolls it into view.
  useLayoutEffect(() => {
    if (!menu) return setPlace(undefined);
    const m = menuBox.current;
    const view = box.current?.closest(".conversation")?.getBoundingClientRect();
    if (!m || !view) return;
    const r = m.getBoundingClientRect();
    if (r.bottom <= view.bottom) return;
    if (box.current!.getBoundingClientRect().top - view.top >= r.height) setPlace({ top: "auto", bottom: "100%" });
    else m.scrollIntoView?.({ block: "nearest" });
  }, [menu]);

  useEffect(() => {
    if (!menu) return;
    const close = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setMenu(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menu]);

  async function saveAs(f: (typeof FORMATS)[number]) {
    setMenu(false);
    try {
      const chosen = await save({ title: "Save response", filters: [f.filter] });
      if (!chosen) return;
      const ext = `.${f.filter.extensions[0]}`;
      const path = chosen.endsWith(ext) ? chosen : chosen + ext;
      await invoke("save_document", { path, content: text });
    } catch {
      // a failed save shows nothing
    }
  }

  return (
    <div className="answer-actions" ref={box}>
      <button
        type="button"
        className="action"
        onClick={() => {
          void navigator.clipboard?.writeText(text).then(
            () => {
              setCopied(true);
              setTimeout(() => setCopied(false), 2000);
            },
            () => {},
          );
        }}
      >
        {copied ? (
          "✓ Copied"
        ) : (
          <>
            <Copy size={12} aria-hidden /> Copy
          </>
        )}
      </button>
      <button ref={opener} type="button" className="action" title="Save as…" aria-haspopup="menu" aria-expanded={menu} onClick={() => setMenu(!menu)}>
        ···
      </button>
      {menu && (
        <div ref={menuBox} className="save-menu" role="menu" style={place}>
          <div className="save-menu-title">Save response as</div>
          {FORMATS.map((f) => (
            <button key={f.label} type="button" role="menuitem" className="save-item" onClick={() => void saveAs(f)}>
              <span className="save-label">{f.label}</span>
              <span className="save-hint">{f.hint}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
