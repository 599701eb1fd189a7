// A segmented row: a small upper-case label, an optional description, and one
// button per option of equal width; an option's tooltip is its description.
export type SegmentOption<T extends string> = { value: T; label: string; tooltip?: string };

type Props<T extends string> = {
  label: string;
  description?: string;
  options: SegmentOption<T>[];
  value: T;
  onChange: (value: T) => void;
};

export function Segmented<T extends string>({ label, description, options, value, onChange }: Props<T>) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      <div className="segmented-label">{label}</div>
      {description && <div className="segmented-description">{description}</div>}
      <div className="segmented-options">
        {options.map((o) => (
          <button
            key={o.value}
            type="button"
            title={o.tooltip}
            aria-pressed={o.value === value}
            className={o.value === value ? "segment chosen" : "segment"}
            onClick={() => onChange(o.value)}
          >
            {o.label}
          </button>
        ))}
      </div>
    </div>
  );
}
