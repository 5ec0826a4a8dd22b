import { changedElsewhereText } from "./changedElsewhere";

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
