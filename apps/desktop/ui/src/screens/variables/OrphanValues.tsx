import { useState } from "react";
import type { Variable } from "../../lib/model";
import { type CurrentValues, orphanKeys } from "./currentValues";

export interface OrphanValuesProps {
  variables: Variable[];
  currentValues: CurrentValues;
  onRemove: (key: string) => void;
  onDeclare: (key: string, secret: boolean) => void;
}

/** "Set by scripts": current values under keys the document does not declare. */
export function OrphanValues({ variables, currentValues, onRemove, onDeclare }: OrphanValuesProps) {
  const keys = orphanKeys(variables, currentValues);
  // Kept only while shown, by key.
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(new Set());
  const [secret, setSecret] = useState<ReadonlySet<string>>(new Set());
  if (keys.length === 0) return null;

  const toggle = (set: ReadonlySet<string>, key: string) => {
    const next = new Set(set);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    return next;
  };

  return (
    <section className="orphan-values" aria-label="Set by scripts">
      <h3>Set by scripts</h3>
      <p className="hint">Current values that scripts set for keys this document does not declare. They stay on this machine.</p>
      <table className="kv-table" aria-label="Values set by scripts">
        <thead>
          <tr>
            <th>Key</th>
            <th>Current value</th>
            <th className="kv-secret">Secret</th>
            <th aria-label="" />
          </tr>
        </thead>
        <tbody>
          {keys.map((key) => {
            const shown = revealed.has(key);
            return (
              <tr key={key}>
                <td className="orphan-key">{key}</td>
                <td>
                  <span className="orphan-value">
                    <input type={shown ? "text" : "password"} aria-label={`${key} current value`} value={currentValues[key] ?? ""} readOnly />
                    <button type="button" className="reveal-button" aria-label={`Reveal ${key}`} onClick={() => setRevealed((set) => toggle(set, key))}>
                      {shown ? "Hide" : "Show"}
                    </button>
                  </span>
                </td>
                <td className="kv-secret">
                  <input
                    type="checkbox"
                    aria-label={`${key} secret`}
                    checked={secret.has(key)}
                    onChange={() => setSecret((set) => toggle(set, key))}
                  />
                </td>
                <td className="orphan-actions">
                  <button type="button" aria-label={`Declare ${key}`} onClick={() => onDeclare(key, secret.has(key))}>
                    Declare
                  </button>
                  <button type="button" aria-label={`Remove ${key}`} onClick={() => onRemove(key)}>
                    Remove
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </section>
  );
}
