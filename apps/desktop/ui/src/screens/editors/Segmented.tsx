export interface SegmentedOption<T extends string> {
  value: T;
  label: string;
}

export interface SegmentedProps<T extends string> {
  /** The group's legend, read by assistive technology only. */
  legend: string;
  /** Name shared by the radio inputs. */
  name: string;
  options: readonly SegmentedOption<T>[];
  value: T;
  onChange: (value: T) => void;
  disabled?: boolean;
  className?: string;
}

/** A row of radio buttons drawn as one segmented control. */
export function Segmented<T extends string>({ legend, name, options, value, onChange, disabled = false, className }: SegmentedProps<T>) {
  return (
    <fieldset className={className ? `segmented ${className}` : "segmented"} disabled={disabled}>
      <legend className="visually-hidden">{legend}</legend>
      {options.map((option) => (
        <label key={option.value} data-checked={option.value === value || undefined}>
          <input type="radio" name={name} value={option.value} checked={option.value === value} onChange={() => onChange(option.value)} />
          <span>{option.label}</span>
        </label>
      ))}
    </fieldset>
  );
}
