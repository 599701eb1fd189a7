// The job editor: name, connections, model, schedule, the steps (or a free
// prompt for older jobs), system prompt, tools and output file. The record it
// saves carries everything a run needs, the settings snapshot included.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { invoke, save as saveDialog } from "../bridge";
import { Glyph } from "../glyphs";
import { useEscape } from "../keyboard";
import { profileConnections, profileToolSwitches, toolIsOn } from "../settings/settings";
import {
  JOB_BUILTIN_TOOLS,
  canSave,
  changeScheduleKind,
  chooseConnections,
  compileStepsPrompt,
  editSchedule,
  groupToolOptions,
  jobForSave,
  jobProfile,
  loadToolOptions,
  moveStep,
  newStep,
  openJob,
  outputFileFilter,
  setStepText,
  setStepType,
  shortDescription,
  startSelections,
  stepToolNames,
  toolSummary,
  type EditorInputs,
  type EditorMode,
  type JobToolOption,
  type Selections,
} from "./editor";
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

const toggle = (list: string[], name: string, on: boolean) =>
  on ? (list.includes(name) ? list : [...list, name]) : list.filter((n) => n !== name);

export function JobEditor({ job: given, inputs, onCancel, onSave }: Props) {
  const [opened] = useState(() => openJob(given, inputs.models));
  const [job, setJob] = useState<ScheduledJob>(opened.job);
  const [mode, setMode] = useState<EditorMode>(opened.mode);
  const [sel, setSel] = useState<Selections>(() =>
    startSelections(jobProfile(given, inputs.profiles), inputs, given.profile_context),
  );
  const [options, setOptions] = useState<JobToolOption[]>([]);
  const [loading, setLoading] = useState(false);
  const [advanced, setAdvanced] = useState(given.output_file !== null);
  const [saving, setSaving] = useState(false);
  const loads = useRef(0);

  const profile = jobProfile(job, inputs.profiles);
  const { specs: services, servers } = profileConnections(profile, inputs);
  const switches = profileToolSwitches(profile, inputs.enabledTools, "job");

  const reloadOptions = () => {
    const mine = ++loads.current;
    setLoading(true);
    void loadToolOptions(invoke, inputs).then((o) => {
      if (mine !== loads.current) return;
      if (o) setOptions(o);
      setLoading(false);
    });
  };

  useEffect(() => {
    reloadOptions();
    // once at opening; again after each change of the connections
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const update = (patch: Partial<ScheduledJob>) => setJob((j) => ({ ...j, ...patch }));
  const setSchedule = (s: JobSchedule) => update({ schedule: s });
  const setSteps = (f: (steps: JobStep[]) => JobStep[]) => setJob((j) => ({ ...j, steps: f(j.steps) }));

  const chooseProfile = (id: string) => {
    const p = id === "" ? undefined : inputs.profiles.find((x) => x.id === id);
    setJob((j) => chooseConnections(j, p, inputs.enabledTools));
    setSel(startSelections(p, inputs));
    reloadOptions();
  };

  const save = async () => {
    setSaving(true);
    await onSave(jobForSave(job, mode, sel, inputs));
    setSaving(false);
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
              <button type="button" className="link-button" onClick={() => setSel(startSelections(profile, inputs))}>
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
          <button type="button" className={mode === "steps" ? "segment chosen" : "segment"} onClick={() => setMode("steps")}>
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
            <StepBuilder steps={job.steps} setSteps={setSteps} options={options} loading={loading} />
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
        <button type="button" className="advanced-head" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>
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
                          onChange={(e) => update({ enabled_builtin_tools: toggle(job.enabled_builtin_tools, t.name, e.target.checked) })}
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
                          onChange={(e) => setSel({ ...sel, specIds: toggle(sel.specIds, svc.id, e.target.checked) })}
                        />
                        <b>{svc.title}</b> <small className="mono">{svc.base_url}</small>
                      </label>
                    ))}
                  </Section>
                )}
                {servers.length > 0 && (
                  <Section title="MCP servers" initiallyOpen={false}>
                    {servers.map((srv) => (
                      <ServerChoice key={srv.id} server={srv} sel={sel} setSel={setSel} />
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
  setSel,
}: {
  server: EditorInputs["mcpServers"][number];
  sel: Selections;
  setSel: (s: Selections) => void;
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
          onChange={(e) => setSel({ ...sel, serverIds: toggle(sel.serverIds, server.id, e.target.checked) })}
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
                    onChange={(e) => setSel({ ...sel, disabledMcpTools: toggle(sel.disabledMcpTools, n, !e.target.checked) })}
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
  setSteps,
  options,
  loading,
}: {
  steps: JobStep[];
  setSteps: (f: (steps: JobStep[]) => JobStep[]) => void;
  options: JobToolOption[];
  loading: boolean;
}) {
  const [openFor, setOpenFor] = useState<string | null>(null);
  const [search, setSearch] = useState<Record<string, string>>({});
  // The option that Enter chooses in the open drop-down (Up/Down move it); -1: none.
  const [active, setActive] = useState(-1);
  const [preview, setPreview] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const change = (id: string, f: (s: JobStep) => JobStep) => setSteps((all) => all.map((s) => (s.id === id ? f(s) : s)));
  const openDropdown = (id: string | null) => {
    setOpenFor(id);
    setActive(-1);
  };
  const choose = (stepId: string, o: JobToolOption) => {
    change(stepId, (s) => setStepText(s, "tool_name", o.name));
    setSearch({ ...search, [stepId]: "" });
    openDropdown(null);
  };
  useEscape(openFor !== null, () => openDropdown(null));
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
            if (openFor !== step.id) return openDropdown(step.id);
            if (flat.length === 0) return;
            const down = e.key === "ArrowDown";
            setActive((a) => (a < 0 ? (down ? 0 : flat.length - 1) : (a + (down ? 1 : flat.length - 1)) % flat.length));
          } else if (e.key === "Enter" && openFor === step.id && flat[active]) {
            e.preventDefault();
            choose(step.id, flat[active]);
          }
        };
        return (
          <div key={step.id} className="step-row" aria-label={`Step ${i + 1}`} role="group">
            <div className="step-head">
              <span className="step-number">{i + 1}</span>
              <button type="button" className="step-arrow" aria-label="Move up" disabled={i === 0} onClick={() => setSteps((all) => moveStep(all, i, -1))}>
                ▲
              </button>
              <button
                type="button"
                className="step-arrow"
                aria-label="Move down"
                disabled={i === steps.length - 1}
                onClick={() => setSteps((all) => moveStep(all, i, 1))}
              >
                ▼
              </button>
              <button type="button" className={isTool ? "choice-chip" : "choice-chip chosen"} onClick={() => change(step.id, (s) => setStepType(s, "text"))}>
                Text instruction
              </button>
              <button type="button" className={isTool ? "choice-chip chosen" : "choice-chip"} onClick={() => change(step.id, (s) => setStepType(s, "tool"))}>
                Tool call
              </button>
              <span className="spacer" />
              <button type="button" className="icon-button delete-button" aria-label="Remove step" onClick={() => setSteps((all) => all.filter((s) => s.id !== step.id))}>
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
                    onFocus={() => openFor !== step.id && openDropdown(step.id)}
                    onKeyDown={keys}
                    onChange={(e) => {
                      setSearch({ ...search, [step.id]: e.target.value });
                      setOpenFor(step.id);
                      // typing makes the first match the one Enter takes
                      setActive(0);
                    }}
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
                              onMouseEnter={() => setActive(at)}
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
                  onChange={(e) => change(step.id, (s) => setStepText(s, "tool_hint", e.target.value))}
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
              onFocus={() => openDropdown(null)}
              onChange={(e) => change(step.id, (s) => setStepText(s, "instruction", e.target.value))}
            />
          </div>
        );
      })}
      <button type="button" className="tool-button add-step" onClick={() => setSteps((all) => [...all, newStep()])}>
        + Add step
      </button>
      {steps.length > 0 && (
        <div className="preview">
          <button type="button" className="link-button" aria-expanded={preview} onClick={() => setPreview(!preview)}>
            Preview compiled prompt {preview ? "▲" : "▼"}
          </button>
          {preview && <pre className="preview-text">{compileStepsPrompt(steps)}</pre>}
        </div>
      )}
    </div>
  );
}
