// The job editor: name, connections, model, schedule, the steps (or a free
// prompt for older jobs), system prompt, tools and output file. The record it
// saves carries everything a run needs, the settings snapshot included.
import { useEffect, useReducer, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { invoke, save as saveDialog } from "../bridge";
import { Glyph } from "../glyphs";
import { useEscape } from "../keyboard";
import { usePageStore } from "../page-store";
import { profileConnections, profileToolSwitches, toolIsOn } from "../settings/settings";
import {
  JOB_BUILTIN_TOOLS,
  canSave,
  changeScheduleKind,
  compileStepsPrompt,
  editSchedule,
  groupToolOptions,
  jobForSave,
  jobProfile,
  loadToolOptions,
  newStep,
  outputFileFilter,
  shortDescription,
  stepToolNames,
  toolSummary,
  type EditorInputs,
  type JobToolOption,
  type Selections,
} from "./editor";
import { closedPicker, editor, openEditor, picker, type EditorAction } from "./editor-state";
import { WEEKDAY_NAMES } from "./time";
import type { JobSchedule, JobStep, ScheduledJob } from "./types";

type Props = {
  job: ScheduledJob;
  inputs: EditorInputs;
  onCancel: () => void;
  onSave: (job: ScheduledJob) => Promise<boolean>;
};

const KINDS: [string, string][] = [
  ["Daily", "Daily"],
  ["Interval", "Every N hours"],
  ["Weekly", "Weekly"],
  ["Manual", "Manual only"],
];

export function JobEditor({ job: given, inputs, onCancel, onSave }: Props) {
  const [state, store] = usePageStore(editor, () => openEditor(given, jobProfile(given, inputs.profiles), inputs));
  const { job, mode, sel, options, loading, advanced, saving } = state;
  const dispatch = store.dispatch;

  const profile = jobProfile(job, inputs.profiles);
  const { specs: services, servers } = profileConnections(profile, inputs);
  const switches = profileToolSwitches(profile, inputs.enabledTools, "job");

  const reloadOptions = () => {
    dispatch({ type: "loading" });
    const load = store.get().loads;
    void loadToolOptions(invoke, inputs).then((options) => dispatch({ type: "options", load, options }));
  };

  useEffect(() => {
    reloadOptions();
    // once at opening; again after each change of the connections
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const update = (fields: Partial<ScheduledJob>) => dispatch({ type: "edit", fields });
  const setSchedule = (s: JobSchedule) => update({ schedule: s });

  const chooseProfile = (id: string) => {
    const p = id === "" ? undefined : inputs.profiles.find((x) => x.id === id);
    dispatch({ type: "connections", profile: p, inputs });
    reloadOptions();
  };

  const save = async () => {
    dispatch({ type: "saving", saving: true });
    const { job, mode, sel } = store.get();
    await onSave(jobForSave(job, mode, sel, inputs));
    dispatch({ type: "saving", saving: false });
  };

  const browse = async () => {
    try {
      const path = await saveDialog({ title: "Job output file", filters: [outputFileFilter(job.output_file)] });
      if (typeof path === "string" && path !== "") update({ output_file: path });
    } catch {
      // a failed dialog changes nothing
    }
  };

  const s = job.schedule;
  return (
    <div className="job-editor">
      <div className="editor-name-row">
        <input
          className="text-input editor-name"
          placeholder="Job name…"
          aria-label="Job name"
          value={job.name}
          onChange={(e) => update({ name: e.target.value })}
        />
        <label className="check-label">
          <input type="checkbox" checked={job.enabled} onChange={(e) => update({ enabled: e.target.checked })} /> Enabled
        </label>
      </div>

      <div className="editor-columns">
        <label className="editor-field">
          <span className="editor-label">
            Tool connections <span className="editor-help">(provides Gmail, MCP, etc.)</span>
          </span>
          <select className="text-input" value={job.profile_id ?? ""} onChange={(e) => chooseProfile(e.target.value)}>
            <option value="">Global</option>
            {inputs.profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
          {job.profile_context && (
            <span className="snapshot-line">
              Snapshot{" "}
              {new Date(job.profile_context.snapshot_at).toLocaleDateString(undefined, { month: "short", day: "numeric" })}{" "}
              <button type="button" className="link-button" onClick={() => dispatch({ type: "refresh-selections", profile, inputs })}>
                Refresh
              </button>
            </span>
          )}
        </label>
        <label className="editor-field">
          <span className="editor-label">Model</span>
          <select className="text-input" value={job.model} onChange={(e) => update({ model: e.target.value })}>
            {!inputs.models.includes(job.model) && <option value={job.model}>{job.model}</option>}
            {inputs.models.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        </label>
      </div>

      <div className="editor-field">
        <span className="editor-label">Schedule</span>
        <div className="schedule-row">
          <select
            className="text-input schedule-kind"
            aria-label="Schedule"
            value={s.type}
            onChange={(e) => setSchedule(changeScheduleKind(s, e.target.value))}
          >
            {KINDS.map(([v, label]) => (
              <option key={v} value={v}>
                {label}
              </option>
            ))}
          </select>
          {(s.type === "Daily" || s.type === "Weekly") && (
            <>
              {s.type === "Weekly" && (
                <select
                  className="text-input"
                  aria-label="Weekday"
                  value={s.weekday ?? 0}
                  onChange={(e) => setSchedule(editSchedule(s, "weekday", Number(e.target.value)))}
                >
                  {WEEKDAY_NAMES.map((d, i) => (
                    <option key={d} value={i}>
                      {d}
                    </option>
                  ))}
                </select>
              )}
              <span>at</span>
              <NumberField label="Hour" min={0} max={23} value={s.hour ?? 9} onChange={(n) => setSchedule(editSchedule(s, "hour", n))} />
              <span>:</span>
              <NumberField label="Minute" min={0} max={59} value={s.minute ?? 0} onChange={(n) => setSchedule(editSchedule(s, "minute", n))} />
            </>
          )}
          {s.type === "Interval" && (
            <>
              <span>every</span>
              <NumberField label="Hours" min={1} value={s.hours ?? 4} onChange={(n) => setSchedule(editSchedule(s, "hours", n))} />
              <span>hours</span>
            </>
          )}
        </div>
      </div>

      <hr className="editor-divider" />

      <div className="work-area">
        <div className="work-toggle">
          <button type="button" className={mode === "steps" ? "segment chosen" : "segment"} onClick={() => dispatch({ type: "steps-mode" })}>
            Step builder
          </button>
        </div>
        {mode === "freeform" ? (
          <textarea
            className="text-input"
            rows={6}
            aria-label="Prompt"
            placeholder="What should Ombr do each time this runs?"
            value={job.prompt}
            onChange={(e) => update({ prompt: e.target.value })}
          />
        ) : (
          <>
            {job.profile_id !== null && (
              <p className="editor-note">
                Tool dropdown reflects the currently active profile's connections. Ensure the target profile is active when creating this job.
              </p>
            )}
            <StepBuilder steps={job.steps} dispatch={dispatch} options={options} loading={loading} />
          </>
        )}
      </div>

      <div className="editor-field">
        <span className="editor-label">
          System Prompt <span className="editor-help">(optional)</span>
        </span>
        <textarea
          className="text-input mono"
          rows={4}
          aria-label="System Prompt"
          placeholder={`${mode === "steps" ? "Leave blank to use the built-in step executor prompt." : "Leave blank to use the default assistant prompt."}\nOverride here to customise the agent's behaviour for this job.`}
          value={job.system_prompt ?? ""}
          onChange={(e) => update({ system_prompt: e.target.value === "" ? null : e.target.value })}
        />
        <span className="editor-note">
          {job.system_prompt !== null
            ? "Custom system prompt active — the profile's system prompt will not be used."
            : mode === "steps"
              ? "Using built-in step executor prompt (autonomous, no confirmation, strict step order)."
              : "Using default assistant prompt."}
        </span>
      </div>

      <div className="advanced-box">
        <button type="button" className="advanced-head" aria-expanded={advanced} onClick={() => dispatch({ type: "toggle-advanced" })}>
          <span className="editor-label">Advanced</span>
          <span className="advanced-summary">
            Tools: {toolSummary(mode, job, sel)}
            {job.output_file !== null && " · output file set"}
          </span>
          <span aria-hidden>{advanced ? "▲" : "▼"}</span>
        </button>
        {advanced && (
          <div className="advanced-body">
            <span className="editor-label">Tools</span>
            {mode === "steps" ? (
              <>
                {stepToolNames(job.steps).length > 0 ? (
                  <div className="step-tool-chips">
                    {stepToolNames(job.steps).map((n) => (
                      <span key={n} className="tool-chip mono">
                        {n}
                      </span>
                    ))}
                  </div>
                ) : (
                  <em className="editor-note">Add tool call steps above to specify tools.</em>
                )}
                <p className="editor-note">
                  Tools are derived automatically from the steps above — only tools named in steps are sent to the model.
                </p>
              </>
            ) : (
              <>
                <Section title="Built-in tools" initiallyOpen>
                  <div className="builtin-grid">
                    {JOB_BUILTIN_TOOLS.filter((t) => toolIsOn(switches, t.name)).map((t) => (
                      <label key={t.name} className="check-label">
                        <input
                          type="checkbox"
                          checked={job.enabled_builtin_tools.includes(t.name)}
                          onChange={(e) => dispatch({ type: "builtin", name: t.name, on: e.target.checked })}
                        />
                        <Glyph of={t.icon} /> {t.label}
                      </label>
                    ))}
                  </div>
                </Section>
                {services.length > 0 && (
                  <Section title="OpenAPI / REST services" initiallyOpen>
                    {services.map((svc) => (
                      <label key={svc.id} className="check-label connection">
                        <input
                          type="checkbox"
                          checked={sel.specIds.includes(svc.id)}
                          onChange={(e) => dispatch({ type: "select", list: "specIds", id: svc.id, on: e.target.checked })}
                        />
                        <b>{svc.title}</b> <small className="mono">{svc.base_url}</small>
                      </label>
                    ))}
                  </Section>
                )}
                {servers.length > 0 && (
                  <Section title="MCP servers" initiallyOpen={false}>
                    {servers.map((srv) => (
                      <ServerChoice key={srv.id} server={srv} sel={sel} dispatch={dispatch} />
                    ))}
                  </Section>
                )}
              </>
            )}
            <span className="editor-label">
              Save output to file <span className="editor-help">(optional)</span>
            </span>
            <div className="output-row">
              <input
                className="text-input mono"
                aria-label="Output file"
                placeholder="/path/to/output.md"
                value={job.output_file ?? ""}
                onChange={(e) => update({ output_file: e.target.value === "" ? null : e.target.value })}
              />
              <button type="button" className="tool-button" onClick={() => void browse()}>
                Browse…
              </button>
            </div>
          </div>
        )}
      </div>

      <div className="editor-foot">
        <span className="spacer" />
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={!canSave(job, mode) || saving} onClick={() => void save()}>
          Save Job
        </button>
      </div>
    </div>
  );
}

function NumberField({ label, min, max, value, onChange }: { label: string; min: number; max?: number; value: number; onChange: (n: number) => void }) {
  return (
    <input
      className="text-input number-field"
      type="number"
      aria-label={label}
      min={min}
      max={max}
      value={value}
      onChange={(e) => {
        if (e.target.value !== "") onChange(Number(e.target.value));
      }}
    />
  );
}

function Section({ title, initiallyOpen, children }: { title: string; initiallyOpen: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(initiallyOpen);
  return (
    <div className="tool-section">
      <button type="button" className="tool-section-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {title} <span aria-hidden>{open ? "▲" : "▼"}</span>
      </button>
      {open && <div className="tool-section-body">{children}</div>}
    </div>
  );
}

function ServerChoice({
  server,
  sel,
  dispatch,
}: {
  server: EditorInputs["mcpServers"][number];
  sel: Selections;
  dispatch: (a: EditorAction) => void;
}) {
  const [open, setOpen] = useState(false);
  const selected = sel.serverIds.includes(server.id);
  const names = Object.keys(server.enabledTools ?? {});
  return (
    <div className="server-choice">
      <label className="check-label connection">
        <input
          type="checkbox"
          checked={selected}
          onChange={(e) => dispatch({ type: "select", list: "serverIds", id: server.id, on: e.target.checked })}
        />
        <Glyph of="🖧" /> {server.name}
      </label>
      {selected && names.length > 0 && (
        <>
          <button type="button" className="link-button" aria-expanded={open} onClick={() => setOpen(!open)}>
            {names.length} tools {open ? "▲" : "▼"}
          </button>
          {open && (
            <div className="server-tools">
              {names.map((n) => (
                <label key={n} className="check-label mono">
                  <input
                    type="checkbox"
                    checked={!sel.disabledMcpTools.includes(n)}
                    onChange={(e) => dispatch({ type: "mcp-tool", name: n, on: e.target.checked })}
                  />
                  {n}
                </label>
              ))}
            </div>
          )}
        </>
      )}
    </div>
  );
}

function StepBuilder({
  steps,
  dispatch,
  options,
  loading,
}: {
  steps: JobStep[];
  dispatch: (a: EditorAction) => void;
  options: JobToolOption[];
  loading: boolean;
}) {
  const [{ openFor, search, active, preview }, pick] = useReducer(picker, closedPicker);
  const list = useRef<HTMLDivElement>(null);
  const choose = (stepId: string, o: JobToolOption) => {
    dispatch({ type: "step-text", id: stepId, key: "tool_name", text: o.name });
    pick({ type: "chosen", step: stepId });
  };
  useEscape(openFor !== null, () => pick({ type: "close" }));
  useEffect(() => {
    list.current?.querySelector(".dropdown-option.active")?.scrollIntoView?.({ block: "nearest" });
  }, [active]);

  return (
    <div className="step-builder">
      {steps.length === 0 && <p className="editor-note">No steps yet — add one below to build your job.</p>}
      {steps.map((step, i) => {
        const isTool = step.step_type === "tool";
        const q = search[step.id] ?? "";
        const groups = openFor === step.id ? groupToolOptions(options, q) : [];
        const flat = groups.flatMap((g) => g.options);
        const listId = `tools-${step.id}`;
        const keys = (e: KeyboardEvent) => {
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            if (openFor !== step.id) return pick({ type: "open", step: step.id });
            pick({ type: "move", down: e.key === "ArrowDown", n: flat.length });
          } else if (e.key === "Enter" && openFor === step.id && flat[active]) {
            e.preventDefault();
            choose(step.id, flat[active]);
          }
        };
        return (
          <div key={step.id} className="step-row" aria-label={`Step ${i + 1}`} role="group">
            <div className="step-head">
              <span className="step-number">{i + 1}</span>
              <button type="button" className="step-arrow" aria-label="Move up" disabled={i === 0} onClick={() => dispatch({ type: "move-step", index: i, by: -1 })}>
                ▲
              </button>
              <button
                type="button"
                className="step-arrow"
                aria-label="Move down"
                disabled={i === steps.length - 1}
                onClick={() => dispatch({ type: "move-step", index: i, by: 1 })}
              >
                ▼
              </button>
              <button type="button" className={isTool ? "choice-chip" : "choice-chip chosen"} onClick={() => dispatch({ type: "step-type", id: step.id, step_type: "text" })}>
                Text instruction
              </button>
              <button type="button" className={isTool ? "choice-chip chosen" : "choice-chip"} onClick={() => dispatch({ type: "step-type", id: step.id, step_type: "tool" })}>
                Tool call
              </button>
              <span className="spacer" />
              <button type="button" className="icon-button delete-button" aria-label="Remove step" onClick={() => dispatch({ type: "remove-step", id: step.id })}>
                ✕
              </button>
            </div>
            {isTool && (
              <div className="tool-picker">
                <div className="tool-picker-row">
                  <input
                    className="text-input"
                    role="combobox"
                    aria-label="Search tools"
                    aria-autocomplete="list"
                    aria-expanded={openFor === step.id}
                    aria-controls={listId}
                    aria-activedescendant={openFor === step.id && flat[active] ? `${listId}-${active}` : undefined}
                    placeholder={loading ? "Loading tools…" : "Search tools…"}
                    value={q}
                    onFocus={() => openFor !== step.id && pick({ type: "open", step: step.id })}
                    onKeyDown={keys}
                    onChange={(e) => pick({ type: "search", step: step.id, text: e.target.value })}
                  />
                  {step.tool_name && <span className="tool-chip mono chosen-tool">{step.tool_name}</span>}
                </div>
                {openFor === step.id && (
                  <div ref={list} id={listId} className="tool-dropdown" role="listbox">
                    {groups.length === 0 && <div className="dropdown-empty">No matching tools</div>}
                    {groups.map((g) => (
                      <div key={g.label} className="dropdown-group">
                        <div className="dropdown-label">{g.label}</div>
                        {g.options.map((o) => {
                          const at = flat.indexOf(o);
                          return (
                            <div
                              key={`${o.category}:${o.name}`}
                              id={`${listId}-${at}`}
                              role="option"
                              aria-selected={step.tool_name === o.name}
                              className={at === active ? "dropdown-option active" : "dropdown-option"}
                              onMouseEnter={() => pick({ type: "hover", index: at })}
                              onMouseDown={(e) => {
                                e.preventDefault();
                                choose(step.id, o);
                              }}
                            >
                              <span className="mono">{o.name}</span>
                              {o.description !== "" && <span className="dropdown-desc">{shortDescription(o.description)}</span>}
                            </div>
                          );
                        })}
                      </div>
                    ))}
                  </div>
                )}
                <textarea
                  className="text-input mono"
                  rows={4}
                  aria-label="Argument hints"
                  placeholder={"Argument hints, one per line:\nquery: latest AI news\nmax_results: 5"}
                  value={step.tool_hint ?? ""}
                  onChange={(e) => dispatch({ type: "step-text", id: step.id, key: "tool_hint", text: e.target.value })}
                />
              </div>
            )}
            <textarea
              className="text-input"
              rows={2}
              aria-label="Instruction"
              placeholder={
                isTool
                  ? "Context for this step (e.g. extract the headline and article URL)"
                  : "Instruction for the LLM (e.g. Write a report using the information gathered above)"
              }
              value={step.instruction ?? ""}
              onFocus={() => pick({ type: "close" })}
              onChange={(e) => dispatch({ type: "step-text", id: step.id, key: "instruction", text: e.target.value })}
            />
          </div>
        );
      })}
      <button type="button" className="tool-button add-step" onClick={() => dispatch({ type: "add-step", step: newStep() })}>
        + Add step
      </button>
      {steps.length > 0 && (
        <div className="preview">
          <button type="button" className="link-button" aria-expanded={preview} onClick={() => pick({ type: "toggle-preview" })}>
            Preview compiled prompt {preview ? "▲" : "▼"}
          </button>
          {preview && <pre className="preview-text">{compileStepsPrompt(steps)}</pre>}
        </div>
      )}
    </div>
  );
}
