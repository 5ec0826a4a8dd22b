import { changedElsewhereText, deletedOnServerText, type Reconciliation } from "./changedElsewhere";

/** The warning that a newer version is stored, with the way back to it. */
export function ChangedElsewhereNotice({ onDiscard }: { onDiscard: () => void }) {
  return (
    <div role="alert" className="settings-notice">
      <span>{changedElsewhereText}</span>
      <button type="button" onClick={onDiscard}>
        Discard my changes
      </button>
    </div>
  );
}

/** What an editor shows for its reconciliation with the stored document: a notice, or nothing. */
export function ReconciliationNotice({ reconciliation, onDiscard }: { reconciliation: Reconciliation; onDiscard: () => void }) {
  if (reconciliation === "deleted") {
    return (
      <p role="alert" className="settings-notice">
        {deletedOnServerText}
      </p>
    );
  }
  return reconciliation === "notice" ? <ChangedElsewhereNotice onDiscard={onDiscard} /> : null;
}
