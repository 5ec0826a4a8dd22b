// An editor's own copy of a stored document: the draft the user edits, the base it was taken
// from (or last saved as), and how both stand against the copy the store holds now.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { type Reconciliation, reconcile } from "./changedElsewhere";

export interface Held<T> {
  /** The document as it was when the draft was taken or last saved. */
  base: T;
  draft: T;
}

export interface DraftOptions<T> {
  /** The stored copy of what is held now; undefined once it is gone. */
  storedOf: (held: Held<T>) => T | undefined;
  /** The draft as it would be saved, which is what is compared; the draft itself by default. */
  edited?: (draft: T, base: T) => T;
  /** A copy of a stored document that can be edited without touching the store's. */
  copy?: (doc: T) => T;
}

export interface Draft<T> {
  held: Held<T> | null;
  reconciliation: Reconciliation;
  /** Starts editing a document: it becomes the base and, copied, the draft. */
  open(doc: T): void;
  close(): void;
  edit(change: (draft: T) => T): void;
  /** Changes what is held (after a save, say); nothing while nothing is held. */
  update(change: (held: Held<T>) => Held<T>): void;
  /** Drops the user's edits for the stored copy. */
  discard(): void;
}

const same = <T>(doc: T) => doc;

/**
 * Holds an editor's draft. Whenever `source` changes (the store's document or list), a stored
 * copy that changed while the user has no edits is taken silently; with edits, the
 * reconciliation says so and `discard` takes it on request.
 */
export function useDraft<T>(first: T | null, source: unknown, options: DraftOptions<T>): Draft<T> {
  const { storedOf, edited = same, copy = same } = options;
  const [held, setHeld] = useState<Held<T> | null>(() => (first === null ? null : { base: first, draft: copy(first) }));
  const stored = held ? storedOf(held) : undefined;
  const reconciliation = held ? reconcile(held.base, edited(held.draft, held.base), stored) : "steady";

  const open = useCallback((doc: T) => setHeld({ base: doc, draft: copy(doc) }), [copy]);

  const latest = useRef({ held, stored, edited, open });
  useLayoutEffect(() => {
    latest.current = { held, stored, edited, open };
  });
  useEffect(() => {
    const { held: now, stored: copyNow, edited: asSaved, open: take } = latest.current;
    if (now && copyNow !== undefined && reconcile(now.base, asSaved(now.draft, now.base), copyNow) === "follow") take(copyNow);
  }, [source]);

  return {
    held,
    reconciliation,
    open,
    close: () => setHeld(null),
    edit: (change) => setHeld((now) => now && { ...now, draft: change(now.draft) }),
    update: (change) => setHeld((now) => now && change(now)),
    discard: () => {
      if (stored !== undefined) open(stored);
    },
  };
}
