import { useState } from "react";
import type { Variable } from "../../lib/model";
import { type CurrentValues, currentValueOf, editCurrentValue, emptyVariable, removeVariable } from "./currentValues";

export interface VariableTableProps {
  /** Singular and capitalised: "Variable", "Global". */
  label: string;
  variables: Variable[];
  onChange: (variables: Variable[]) => void;
  /** The current-value column shows only when both of these are given. */
  currentValues?: CurrentValues;
  onCurrentValuesChange?: (values: CurrentValues) => void;
  /**
   * Set while the stored current values are not known (still loading, or the load failed): the
   * current-value fields are disabled and show this text, so nothing typed can replace values
   * that were never read.
   */
  currentValuesUnavailable?: string;
  readOnly?: boolean;
}

/** Variables with their initial and current values and the secret flag. */
export function VariableTable({
  label,
  variables,
  onChange,
  currentValues,
  onCurrentValuesChange,
  currentValuesUnavailable,
  readOnly = false,
}: VariableTableProps) {
  const lower = label.toLowerCase();
  const withValues = currentValues !== undefined && onCurrentValuesChange !== undefined;
  // Revealed secret rows, by position, for as long as the table is shown.
  const [revealed, setRevealed] = useState<ReadonlySet<number>>(new Set());

  const change = (index: number, fields: Partial<Variable>) =>
    onChange(variables.map((variable, i) => (i === index ? { ...variable, ...fields } : variable)));

  const setSecret = (index: number, secret: boolean) => {
    // A changed flag masks the row again.
    setRevealed((current) => {
      const next = new Set(current);
      next.delete(index);
      return next;
    });
    change(index, { secret });
  };

  const toggleReveal = (index: number) =>
    setRevealed((current) => {
      const next = new Set(current);
      if (next.has(index)) next.delete(index);
      else next.add(index);
      return next;
    });

  const remove = (index: number) => {
    // The other rows keep their reveal state as they move up.
    setRevealed((current) => new Set([...current].filter((i) => i !== index).map((i) => (i > index ? i - 1 : i))));
    const removed = removeVariable(variables, index, currentValues ?? {});
    if (withValues && removed.values !== currentValues) onCurrentValuesChange(removed.values);
    onChange(removed.variables);
  };

  const editValue = (index: number, text: string) => {
    if (!withValues) return;
    const edit = editCurrentValue(variables, index, text, currentValues, readOnly);
    if (edit.variables) onChange(edit.variables);
    onCurrentValuesChange(edit.values);
  };

  return (
    <div className="kv-table-wrap">
      <table className="kv-table variable-table" aria-label={`${label}s`}>
        <thead>
          <tr>
            <th className="kv-on">On</th>
            <th>Key</th>
            <th>Initial value</th>
            {withValues && <th>Current value</th>}
            <th className="kv-secret">Secret</th>
            <th className="kv-remove" aria-label="" />
          </tr>
        </thead>
        <tbody>
          {variables.map((variable, index) => {
            const n = index + 1;
            const masked = variable.secret && !revealed.has(index);
            return (
              <tr key={index} data-secret={variable.secret || undefined}>
                <td className="kv-on">
                  <input
                    type="checkbox"
                    aria-label={`${label} ${n} enabled`}
                    checked={variable.enabled}
                    disabled={readOnly}
                    onChange={(event) => change(index, { enabled: event.target.checked })}
                  />
                </td>
                <td>
                  <input
                    aria-label={`${label} ${n} key`}
                    value={variable.key}
                    readOnly={readOnly}
                    spellCheck={false}
                    autoComplete="off"
                    onChange={(event) => change(index, { key: event.target.value })}
                  />
                </td>
                <td>
                  <input
                    type={masked ? "password" : "text"}
                    aria-label={`${label} ${n} initial value`}
                    value={variable.value}
                    readOnly={readOnly}
                    spellCheck={false}
                    autoComplete="off"
                    onChange={(event) => change(index, { value: event.target.value })}
                  />
                </td>
                {withValues && (
                  <td>
                    <input
                      type={masked ? "password" : "text"}
                      aria-label={`${label} ${n} current value`}
                      value={currentValuesUnavailable === undefined ? currentValueOf(variable, currentValues) : ""}
                      placeholder={currentValuesUnavailable ?? (masked ? undefined : variable.value)}
                      disabled={currentValuesUnavailable !== undefined}
                      spellCheck={false}
                      autoComplete="off"
                      onChange={(event) => editValue(index, event.target.value)}
                    />
                  </td>
                )}
                <td className="kv-secret">
                  <span className="secret-cell">
                    <input
                      type="checkbox"
                      aria-label={`${label} ${n} secret`}
                      checked={variable.secret}
                      disabled={readOnly}
                      onChange={(event) => setSecret(index, event.target.checked)}
                    />
                    {variable.secret && (
                      <button type="button" className="reveal-button" aria-label={`Reveal ${label} ${n}`} onClick={() => toggleReveal(index)}>
                        {masked ? "Show" : "Hide"}
                      </button>
                    )}
                  </span>
                </td>
                <td className="kv-remove">
                  <button type="button" className="row-remove" aria-label={`Remove ${lower} ${n}`} disabled={readOnly} onClick={() => remove(index)}>
                    ×
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <button type="button" className="link-button" disabled={readOnly} onClick={() => onChange([...variables, emptyVariable()])}>
        Add {lower}
      </button>
    </div>
  );
}
