// Current values: per-computer values of variables, kept apart from the documents as a map from
// key to value, where the key is the variable's id when it has one and otherwise its name.
import { newId } from "../../lib/id";
import type { Variable } from "../../lib/model";

export type CurrentValues = Record<string, string>;

/** The value shown for a row: under its id, else under its key, else nothing. */
export function currentValueOf(variable: Variable, values: CurrentValues): string {
  if (variable.id !== undefined && Object.hasOwn(values, variable.id)) return values[variable.id]!;
  if (Object.hasOwn(values, variable.key)) return values[variable.key]!;
  return "";
}

function withId(variable: Variable, makeId: () => string): Variable {
  if (variable.id !== undefined) return variable;
  return { ...variable, id: makeId() };
}

export interface CurrentValueEdit {
  /** The rows with ids added, or undefined when the document did not change. */
  variables?: Variable[];
  values: CurrentValues;
}

/**
 * Sets the current value of row `index`. A bare key shared by rows cannot tell them apart, so
 * (unless read-only) when the row has an id or shares its key, every row with that key gets an
 * id, takes over the value stored under the bare key where it has none of its own, and the bare
 * key goes. The value then lands under the row's id, or its key when it has none; an empty text
 * removes the entry.
 */
export function editCurrentValue(
  variables: Variable[],
  index: number,
  text: string,
  values: CurrentValues,
  readOnly: boolean,
  makeId: () => string = newId,
): CurrentValueEdit {
  const row = variables[index];
  if (!row) return { values };
  let rows = variables;
  let changed = false;
  const next = { ...values };
  const shared = variables.some((other, i) => i !== index && other.key === row.key);
  if (!readOnly && (row.id !== undefined || shared)) {
    rows = variables.map((variable) => {
      if (variable.key !== row.key || variable.id !== undefined) return variable;
      changed = true;
      return withId(variable, makeId);
    });
    const bare = Object.hasOwn(values, row.key) ? values[row.key] : undefined;
    for (const variable of rows) {
      if (variable.key !== row.key) continue;
      if (bare !== undefined && !Object.hasOwn(next, variable.id!)) next[variable.id!] = bare;
    }
    delete next[row.key];
  }
  const target = rows[index]!;
  const key = target.id ?? target.key;
  if (text === "") delete next[key];
  else next[key] = text;
  return changed ? { variables: rows, values: next } : { values: next };
}

/**
 * Removes row `index` and the value under its id. A value under the bare key stays: it still
 * belongs to any other row of that key, and becomes an orphan otherwise.
 */
export function removeVariable(variables: Variable[], index: number, values: CurrentValues): { variables: Variable[]; values: CurrentValues } {
  const row = variables[index];
  if (!row) return { variables, values };
  let next = values;
  if (row.id !== undefined && Object.hasOwn(values, row.id)) {
    next = { ...values };
    delete next[row.id];
  }
  return { variables: variables.filter((_, i) => i !== index), values: next };
}

/** Keys of the map that name no variable, by key or id, in code-unit order. */
export function orphanKeys(variables: Variable[], values: CurrentValues): string[] {
  const named = new Set<string>();
  for (const variable of variables) {
    named.add(variable.key);
    if (variable.id !== undefined) named.add(variable.id);
  }
  return Object.keys(values)
    .filter((key) => !named.has(key))
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** A variable for a key that scripts set; its current value stays under the key. */
export function declaredVariable(key: string, secret: boolean): Variable {
  return { key, value: "", enabled: true, secret };
}

export function emptyVariable(): Variable {
  return { key: "", value: "", enabled: true, secret: false };
}

export function withoutKey(values: CurrentValues, key: string): CurrentValues {
  if (!Object.hasOwn(values, key)) return values;
  const next = { ...values };
  delete next[key];
  return next;
}
