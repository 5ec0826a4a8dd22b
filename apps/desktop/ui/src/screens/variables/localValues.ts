// The current values an editor shows, and the rule that keeps them safe: an editor writes
// current values only after "get_local_values" answered for the very owner it shows. Until
// then, or after a failed read, its map is not the stored one, and writing it would replace the
// stored values (the write replaces the owner's whole map).
import { useCallback, useEffect, useState } from "react";
import * as commands from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { LocalScope } from "../../lib/model";
import type { CurrentValues } from "./currentValues";

export type LocalValues =
  | { status: "loading" }
  | { status: "loaded"; values: CurrentValues }
  | { status: "failed"; error: string };

export const loadingValues: LocalValues = { status: "loading" };

/**
 * Reads the current values of one owner and hands the outcome to `apply`, unless the returned
 * cancel function ran first: an answer for an owner no longer shown is dropped.
 */
export function loadLocalValues(scope: LocalScope, ownerId: string, apply: (values: LocalValues) => void): () => void {
  let live = true;
  commands.getLocalValues(scope, ownerId).then(
    (values) => live && apply({ status: "loaded", values }),
    (error: unknown) => live && apply({ status: "failed", error: errorMessage(error) }),
  );
  return () => {
    live = false;
  };
}

/** The map to write after the document was saved, or null when the stored values must stay. */
export function valuesToSave(values: LocalValues): CurrentValues | null {
  return values.status === "loaded" ? values.values : null;
}

/**
 * Writes the owner's current values when they were loaded; answers whether it wrote. A failure
 * of the write reaches the caller.
 */
export async function saveLoadedValues(scope: LocalScope, ownerId: string, values: LocalValues): Promise<boolean> {
  const map = valuesToSave(values);
  if (map === null) return false;
  await commands.saveLocalValues(scope, ownerId, map);
  return true;
}

/** Only the current values that were loaded can be edited. */
export function editableValues(values: LocalValues): CurrentValues | null {
  return values.status === "loaded" ? values.values : null;
}

interface Held {
  owner: string;
  values: LocalValues;
}

/**
 * The current values of one owner (null: none shown), read whenever the owner changes. What it
 * holds is tied to the owner it was read for, so a change of owner shows "loading" at once and
 * never the previous owner's map.
 */
export function useLocalValues(
  scope: LocalScope,
  ownerId: string | null,
): [LocalValues, (change: (values: CurrentValues) => CurrentValues) => void] {
  const owner = ownerId === null ? "" : `${scope}:${ownerId}`;
  const [held, setHeld] = useState<Held>({ owner: "", values: loadingValues });

  useEffect(() => {
    if (ownerId === null) return;
    setHeld({ owner, values: loadingValues });
    return loadLocalValues(scope, ownerId, (values) => setHeld({ owner, values }));
  }, [scope, ownerId, owner]);

  const update = useCallback(
    (change: (values: CurrentValues) => CurrentValues) =>
      setHeld((current) =>
        current.owner === owner && current.values.status === "loaded"
          ? { owner, values: { status: "loaded", values: change(current.values.values) } }
          : current,
      ),
    [owner],
  );

  return [ownerId !== null && held.owner === owner ? held.values : loadingValues, update];
}
