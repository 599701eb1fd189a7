// One tool result in the conversation: a file browser, a link list or one line.
import { useMemo, useState } from "react";
import { openUrl } from "../bridge";
import { Glyph } from "../glyphs";
import { classifyResult, shortLabel, type Chip } from "./tool-results";

type Props = {
  name: string;
  result: string;
  args?: string;
  onSend: (prompt: string) => void;
  onAttach: (path: string, prompt: string) => void;
};

export function ToolResultView({ name, result, args, onSend, onAttach }: Props) {
  const view = useMemo(() => classifyResult(name, result, args), [name, result, args]);
  const [open, setOpen] = useState(false);
  if (view.kind === "line")
    return (
      <div className="tool-result tool-line">
        ✓ {name} · {view.text}
      </div>
    );
  const act = (c: Chip) => (c.attach ? onAttach(c.attach.path, c.attach.prompt) : c.send && onSend(c.send));
  return (
    <div className="tool-result">
      <button type="button" className="tool-header" aria-expanded={open} onClick={() => setOpen(!open)}>
        ✓ {name} · {view.summary} {open ? "▲" : "▼"}
      </button>
      {open && view.kind === "files" && (
        <ul className="tool-list">
          {view.entries.length === 0 && <li className="tool-empty">Empty</li>}
          {view.entries.map((e, i) => (
            <li key={i} className="tool-row">
              <Glyph of={e.icon} className="tool-icon" />
              <span className="tool-name" title={e.path}>
                {e.name}
                {e.folder ? "/" : ""}
              </span>
              <span className="chips">
                {e.chips.map((c) => (
                  <button key={c.label} type="button" className="chip" onClick={() => act(c)}>
                    {c.label}
                  </button>
                ))}
              </span>
            </li>
          ))}
        </ul>
      )}
      {open && view.kind === "links" && (
        <ul className="tool-list">
          {view.links.map((l) => (
            <li key={l.url} className="tool-row">
              <Glyph of="🔗" className="tool-icon" />
              <span className="tool-name" title={l.title ?? l.url}>
                {shortLabel(l.url)}
              </span>
              <span className="chips">
                <button
                  type="button"
                  className="chip"
                  onClick={() => onSend(`Use fetch_webpage to read the full content of this URL and summarise it: ${l.url}`)}
                >
                  Fetch
                </button>
                <button type="button" className="chip" onClick={() => void openUrl(l.url).catch(() => {})}>
                  Open
                </button>
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
