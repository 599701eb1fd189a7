// The preset choices as the controls show them.
import type { ContextSize, ResponseLength, Style } from "./params";
import type { SegmentOption } from "./Segmented";

export const STYLE_OPTIONS: SegmentOption<Style>[] = [
  { value: "precise", label: "Precise", tooltip: "Best for facts, code, analysis (temp 0.2)" },
  { value: "balanced", label: "Balanced", tooltip: "Best for most tasks (temp 0.7)" },
  { value: "creative", label: "Creative", tooltip: "Best for writing, brainstorming (temp 1.0)" },
];

export const LENGTH_OPTIONS: SegmentOption<ResponseLength>[] = [
  { value: "short", label: "Short", tooltip: "~256 tokens" },
  { value: "medium", label: "Medium", tooltip: "~1 024 tokens" },
  { value: "long", label: "Long", tooltip: "~4 096 tokens" },
  { value: "auto", label: "Auto", tooltip: "Let the model decide" },
];

export const MEMORY_OPTIONS: SegmentOption<ContextSize>[] = [
  { value: "short", label: "Standard", tooltip: "2 048 tokens" },
  { value: "long", label: "Extended", tooltip: "8 192 tokens" },
];

export const STYLE_NAMES: Record<Style, string> = { precise: "Precise", balanced: "Balanced", creative: "Creative" };

export const untipped = <T extends string>(options: SegmentOption<T>[]) =>
  options.map(({ value, label }) => ({ value, label }));
