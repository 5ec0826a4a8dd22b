import type { KeyValue } from "../../lib/model";

export interface KeyValueTableProps {
  /** Singular and capitalised: "Param", "Header", "Field". */
  label: string;
  rows: KeyValue[];
  onChange: (rows: KeyValue[]) => void;
  showEnabled?: boolean;
  readOnly?: boolean;
  /** Offers file rows; answers the chosen path, or null. */
  chooseFile?: () => Promise<string | null>;
}

export function emptyKeyValue(): KeyValue {
  return { key: "", value: "", enabled: true, description: "" };
}

/** The file name of a path, after its last slash or backslash. */
export function fileName(src: string): string {
  return src.split(/[/\\]/).pop() ?? src;
}

/**
 * The row with its type set, keys in the native writer's order: "type" only for file rows and
 * "src" only when it holds a path, so a saved row reads back as the same text.
 */
export function withType(row: KeyValue, type: "text" | "file"): KeyValue {
  const { key, value, enabled, description, src } = row;
  return {
    key,
    value,
    enabled,
    description,
    ...(type === "file" ? { type } : {}),
    ...(src !== undefined && src !== "" ? { src } : {}),
  };
}

/** Rows of keys and values: query parameters, headers and form fields. */
export function KeyValueTable({ label, rows, onChange, showEnabled = true, readOnly = false, chooseFile }: KeyValueTableProps) {
  const lower = label.toLowerCase();
  const change = (index: number, fields: Partial<KeyValue>) =>
    onChange(rows.map((row, i) => (i === index ? { ...row, ...fields } : row)));
  /** chooseFile never rejects: a file dialog that fails chooses nothing. */
  const choose = async (index: number) => {
    const path = await chooseFile?.();
    if (path) change(index, { src: path });
  };

  return (
    <div className="kv-table-wrap">
      <table className="kv-table" aria-label={`${label}s`}>
        <thead>
          <tr>
            {showEnabled && <th className="kv-on">On</th>}
            <th>Key</th>
            {chooseFile && <th className="kv-type">Type</th>}
            <th>Value</th>
            <th className="kv-remove" aria-label="" />
          </tr>
        </thead>
        <tbody>
          {rows.map((row, index) => {
            const n = index + 1;
            const isFile = chooseFile !== undefined && row.type === "file";
            return (
              <tr key={index}>
                {showEnabled && (
                  <td className="kv-on">
                    <input
                      type="checkbox"
                      aria-label={`${label} ${n} enabled`}
                      checked={row.enabled}
                      disabled={readOnly}
                      onChange={(event) => change(index, { enabled: event.target.checked })}
                    />
                  </td>
                )}
                <td>
                  <input
                    aria-label={`${label} ${n} key`}
                    value={row.key}
                    readOnly={readOnly}
                    spellCheck={false}
                    onChange={(event) => change(index, { key: event.target.value })}
                  />
                </td>
                {chooseFile && (
                  <td className="kv-type">
                    <select
                      aria-label={`${label} ${n} type`}
                      value={row.type ?? "text"}
                      disabled={readOnly}
                      onChange={(event) =>
                        onChange(rows.map((r, i) => (i === index ? withType(r, event.target.value as "text" | "file") : r)))
                      }
                    >
                      <option value="text">Text</option>
                      <option value="file">File</option>
                    </select>
                  </td>
                )}
                <td>
                  {isFile ? (
                    <span className="kv-file">
                      <span className="kv-file-name" title={row.src ?? ""}>
                        {row.src ? fileName(row.src) : "No file"}
                      </span>
                      <button type="button" aria-label={`Choose file for ${lower} ${n}`} disabled={readOnly} onClick={() => void choose(index)}>
                        Choose…
                      </button>
                    </span>
                  ) : (
                    <input
                      aria-label={`${label} ${n} value`}
                      value={row.value}
                      readOnly={readOnly}
                      spellCheck={false}
                      onChange={(event) => change(index, { value: event.target.value })}
                    />
                  )}
                </td>
                <td className="kv-remove">
                  <button
                    type="button"
                    className="row-remove"
                    aria-label={`Remove ${lower} ${n}`}
                    disabled={readOnly}
                    onClick={() => onChange(rows.filter((_, i) => i !== index))}
                  >
                    ×
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <button type="button" className="link-button" disabled={readOnly} onClick={() => onChange([...rows, emptyKeyValue()])}>
        Add {lower}
      </button>
    </div>
  );
}
