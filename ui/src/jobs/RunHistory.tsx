// The run history: a filter by job, and one row per run that opens on its
// error, trace and output.
import { Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Markdown } from "../chat/LazyMarkdown";
import { Glyph } from "../glyphs";
import { shownRuns } from "./page";
import { hasArgs, jobDebugReport, outputPreview, shownResult, traceSummary } from "./report";
import { durationText, runTimeText } from "./time";
import type { JobRun, ScheduledJob, TraceStep } from "./types";

type Props = {
  jobs: ScheduledJob[];
  runs: JobRun[];
  filter: string;
  onFilter: (id: string) => void;
  onClear: () => void;
};

export function RunHistory({ jobs, runs, filter, onFilter, onClear }: Props) {
  const shown = shownRuns(runs, filter);
  return (
    <div className="run-history">
      <div className="history-bar">
        <select className="history-filter" aria-label="Filter by job" value={filter} onChange={(e) => onFilter(e.target.value)}>
          <option value="">All jobs</option>
          {jobs.map((j) => (
            <option key={j.id} value={j.id}>
              {j.name}
            </option>
          ))}
        </select>
        <button type="button" className="tool-button danger" onClick={onClear}>
          Clear
        </button>
      </div>
      {shown.length === 0 && <p className="jobs-empty">No run history yet. Run a job to see results here.</p>}
      {shown.map((run) => (
        <RunRow key={run.id} run={run} />
      ))}
    </div>
  );
}

// A button that copies a text and reads "✓ Copied" for two seconds.
function CopyButton({ label, text }: { label: string; text: () => string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <button
      type="button"
      className="tool-button small"
      onClick={() =>
        void navigator.clipboard?.writeText(text()).then(
          () => {
            setCopied(true);
            clearTimeout(timer.current);
            timer.current = setTimeout(() => setCopied(false), 2000);
          },
          () => {},
        )
      }
    >
      {copied ? (
        "✓ Copied"
      ) : (
        <>
          <Copy size={12} aria-hidden /> {label}
        </>
      )}
    </button>
  );
}

function RunRow({ run }: { run: JobRun }) {
  const [open, setOpen] = useState(false);
  const [traceOpen, setTraceOpen] = useState(false);
  const ok = run.status === "Success";
  return (
    <article className={open ? "run-row open" : "run-row"}>
      <div className="run-head" role="button" tabIndex={0} aria-expanded={open} onClick={() => setOpen(!open)}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            setOpen(!open);
          }
        }}
      >
        <span className={ok ? "status-pill ok" : "status-pill error"}>{ok ? "✓ OK" : "✕ Error"}</span>
        <span className="run-name">{run.job_name}</span>
        {run.profile_name !== null && <span className="job-profile-chip">{run.profile_name}</span>}
        <span className="run-times">
          <span>{runTimeText(run.started_at)}</span>
          <span>
            → {runTimeText(run.finished_at)} · {durationText(run.duration_ms)}
          </span>
        </span>
        <span className="run-arrow" aria-hidden>
          {open ? "▲" : "▼"}
        </span>
      </div>
      {!open && run.output !== "" && <div className="run-preview">{outputPreview(run.output)}</div>}
      {open && (
        <div className="run-body">
          <div className="run-actions">
            <CopyButton label="Copy debug report" text={() => jobDebugReport(run)} />
          </div>
          {run.error !== null && <div className="run-error">{run.error}</div>}
          {run.trace.length > 0 && (
            <>
              <button type="button" className="job-trace-toggle" aria-expanded={traceOpen} onClick={() => setTraceOpen(!traceOpen)}>
                <Glyph of="🔍" size={13} /> Debug trace {traceSummary(run.trace)}
              </button>
              {traceOpen && (
                <div className="job-trace">
                  {run.trace.map((s) => (
                    <TraceStepView key={s.step} step={s} />
                  ))}
                </div>
              )}
            </>
          )}
          <div className="run-output-label">Output</div>
          {run.output === "" ? (
            <p className="run-no-output">No text output recorded.</p>
          ) : (
            <>
              <div className="run-output">
                <Markdown text={run.output} />
              </div>
              <div className="run-actions">
                <CopyButton label="Copy output" text={() => run.output} />
              </div>
            </>
          )}
        </div>
      )}
    </article>
  );
}

function TraceStepView({ step }: { step: TraceStep }) {
  const [openCall, setOpenCall] = useState<number | null>(null);
  return (
    <div className="job-trace-step">
      <div className="job-trace-step-head">Step {step.step + 1}</div>
      {step.llm_text && (
        <div className="job-trace-llm">
          <span className="trace-tag llm">LLM</span>
          <span className="job-trace-text">{step.llm_text}</span>
        </div>
      )}
      {step.tool_calls.map((c, i) => (
        <div key={i} className="job-trace-call">
          <button type="button" className="job-trace-call-head" aria-expanded={openCall === i} onClick={() => setOpenCall(openCall === i ? null : i)}>
            <span className="trace-tag tool">TOOL</span>
            <span className="mono">{c.name}</span>
            <span aria-hidden>{openCall === i ? "▲" : "▼"}</span>
          </button>
          {openCall === i && (
            <div className="job-trace-call-body">
              {hasArgs(c.args) && (
                <>
                  <div className="job-trace-label">Args</div>
                  <pre className="job-trace-pre">{c.args}</pre>
                </>
              )}
              {c.result && (
                <>
                  <div className="job-trace-label">Result</div>
                  <pre className="job-trace-pre">{shownResult(c.result)}</pre>
                </>
              )}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
