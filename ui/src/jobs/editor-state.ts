// The job editor's state and how each edit changes it: the working copy, the
// mode, the connection selections, the step builder's tool options and the
// open parts; and the step builder's drop-down. Pure; JobEditor.tsx holds the
// state and talks to the core.
import type { Profile } from "../settings/types";
import {
  chooseConnections,
  moveStep,
  openJob,
  setStepText,
  setStepType,
  startSelections,
  type EditorInputs,
  type EditorMode,
  type JobToolOption,
  type Selections,
} from "./editor";
import type { JobStep, ScheduledJob } from "./types";

export type EditorState = {
  job: ScheduledJob;
  mode: EditorMode;
  sel: Selections;
  options: JobToolOption[];
  // The newest load of the tool options, and whether it is on its way.
  loads: number;
  loading: boolean;
  advanced: boolean;
  saving: boolean;
};

export type EditorAction =
  | { type: "edit"; fields: Partial<ScheduledJob> }
  // "Tool connections" set to profile p (none: "Global")
  | { type: "connections"; profile: Profile | undefined; inputs: EditorInputs }
  // the snapshot line's "Refresh": the selections from the job's profile again
  | { type: "refresh-selections"; profile: Profile | undefined; inputs: EditorInputs }
  | { type: "select"; list: "specIds" | "serverIds"; id: string; on: boolean }
  | { type: "mcp-tool"; name: string; on: boolean }
  | { type: "builtin"; name: string; on: boolean }
  | { type: "steps-mode" }
  | { type: "add-step"; step: JobStep }
  | { type: "move-step"; index: number; by: -1 | 1 }
  | { type: "remove-step"; id: string }
  | { type: "step-type"; id: string; step_type: "text" | "tool" }
  | { type: "step-text"; id: string; key: "instruction" | "tool_hint" | "tool_name"; text: string }
  | { type: "loading" }
  // a load's answer: the options, or null when they could not be had (the earlier ones stay)
  | { type: "options"; load: number; options: JobToolOption[] | null }
  | { type: "toggle-advanced" }
  | { type: "saving"; saving: boolean };

// The editor as it opens on `job`.
export function openEditor(job: ScheduledJob, profile: Profile | undefined, inputs: EditorInputs): EditorState {
  const opened = openJob(job, inputs.models);
  return {
    job: opened.job,
    mode: opened.mode,
    sel: startSelections(profile, inputs, job.profile_context),
    options: [],
    loads: 0,
    loading: false,
    advanced: job.output_file !== null,
    saving: false,
  };
}

// A name added at the end, or taken out.
export const toggled = (list: string[], name: string, on: boolean) =>
  on ? (list.includes(name) ? list : [...list, name]) : list.filter((n) => n !== name);

const withSteps = (s: EditorState, f: (steps: JobStep[]) => JobStep[]): EditorState => ({ ...s, job: { ...s.job, steps: f(s.job.steps) } });
const changeStep = (s: EditorState, id: string, f: (step: JobStep) => JobStep) =>
  withSteps(s, (steps) => steps.map((x) => (x.id === id ? f(x) : x)));

export function editor(s: EditorState, a: EditorAction): EditorState {
  switch (a.type) {
    case "edit":
      return { ...s, job: { ...s.job, ...a.fields } };
    case "connections":
      return {
        ...s,
        job: chooseConnections(s.job, a.profile, a.inputs.enabledTools),
        sel: startSelections(a.profile, a.inputs),
      };
    case "refresh-selections":
      return { ...s, sel: startSelections(a.profile, a.inputs) };
    case "select":
      return { ...s, sel: { ...s.sel, [a.list]: toggled(s.sel[a.list], a.id, a.on) } };
    case "mcp-tool":
      // a tool switched on leaves the disabled list
      return { ...s, sel: { ...s.sel, disabledMcpTools: toggled(s.sel.disabledMcpTools, a.name, !a.on) } };
    case "builtin":
      return { ...s, job: { ...s.job, enabled_builtin_tools: toggled(s.job.enabled_builtin_tools, a.name, a.on) } };
    case "steps-mode":
      return { ...s, mode: "steps" };
    case "add-step":
      return withSteps(s, (steps) => [...steps, a.step]);
    case "move-step":
      return withSteps(s, (steps) => moveStep(steps, a.index, a.by));
    case "remove-step":
      return withSteps(s, (steps) => steps.filter((x) => x.id !== a.id));
    case "step-type":
      return changeStep(s, a.id, (x) => setStepType(x, a.step_type));
    case "step-text":
      return changeStep(s, a.id, (x) => setStepText(x, a.key, a.text));
    case "loading":
      return { ...s, loads: s.loads + 1, loading: true };
    case "options":
      // only the newest load tells
      if (a.load !== s.loads) return s;
      return { ...s, options: a.options ?? s.options, loading: false };
    case "toggle-advanced":
      return { ...s, advanced: !s.advanced };
    case "saving":
      return { ...s, saving: a.saving };
  }
}

// --- the step builder's drop-down of tools

export type PickerState = {
  // the step whose drop-down is open
  openFor: string | null;
  // the search text of each step's field
  search: Record<string, string>;
  // the option that Enter chooses in the open drop-down; -1: none
  active: number;
  preview: boolean;
};

export type PickerAction =
  | { type: "open"; step: string }
  | { type: "close" }
  | { type: "search"; step: string; text: string }
  // Up or Down over a list of n options
  | { type: "move"; down: boolean; n: number }
  | { type: "hover"; index: number }
  | { type: "chosen"; step: string }
  | { type: "toggle-preview" };

export const closedPicker: PickerState = { openFor: null, search: {}, active: -1, preview: false };

export function picker(s: PickerState, a: PickerAction): PickerState {
  switch (a.type) {
    case "open":
      return { ...s, openFor: a.step, active: -1 };
    case "close":
      return s.openFor === null ? s : { ...s, openFor: null, active: -1 };
    case "search":
      // typing makes the first match the one Enter takes
      return { ...s, search: { ...s.search, [a.step]: a.text }, openFor: a.step, active: 0 };
    case "move": {
      if (a.n === 0) return s;
      const step = a.down ? 1 : a.n - 1;
      return { ...s, active: s.active < 0 ? (a.down ? 0 : a.n - 1) : (s.active + step) % a.n };
    }
    case "hover":
      return { ...s, active: a.index };
    case "chosen":
      return { ...s, search: { ...s.search, [a.step]: "" }, openFor: null, active: -1 };
    case "toggle-preview":
      return { ...s, preview: !s.preview };
  }
}
