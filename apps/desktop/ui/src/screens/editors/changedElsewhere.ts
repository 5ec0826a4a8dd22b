// How an editor that holds a copy of a document follows the stored one while the user edits:
// it compares what it loaded (the base), what the user typed (the edited copy) and what the
// store holds now, as documents (`sameDocument`): key order does not matter.
import { sameDocument } from "../../lib/sameDocument";

/**
 * - "deleted": the stored document is gone;
 * - "follow": it changed and the user has no edits: take it silently;
 * - "notice": it changed and differs from the user's edits: warn before saving over it;
 * - "steady": nothing to do.
 */
export type Reconciliation = "deleted" | "follow" | "notice" | "steady";

export function reconcile<T>(base: T, edited: T, current: T | undefined): Reconciliation {
  if (current === undefined) return "deleted";
  if (sameDocument(current, base)) return "steady";
  if (sameDocument(edited, base)) return "follow";
  return sameDocument(edited, current) ? "steady" : "notice";
}

export const changedElsewhereText = "This was changed elsewhere since you opened it. Saving will replace those changes.";
export const deletedOnServerText = "This was deleted on the server.";
