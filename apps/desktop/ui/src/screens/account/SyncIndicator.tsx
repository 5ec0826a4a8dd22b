// The status bar's last element: the sync state, or a button with the number of conflicts.
import type { SyncConflict } from "../../lib/model";
import { selectSignedIn, useAuthStore } from "../../stores/auth";
import { useSyncStatusStore } from "../../stores/syncStatus";
import { Sheet } from "../frame/Sheet";
import { conflictText, syncIndicatorView } from "./accountRules";

export interface SyncIndicatorProps {
  onShowConflicts: () => void;
}

export function SyncIndicator({ onShowConflicts }: SyncIndicatorProps) {
  const signedIn = useAuthStore(selectSignedIn);
  const status = useSyncStatusStore((state) => state.status);
  const view = syncIndicatorView(signedIn, status);
  if (view.kind === "none") return null;
  if (view.kind === "conflicts") {
    return (
      <button type="button" className="sync-indicator sync-indicator-conflicts" onClick={onShowConflicts}>
        {view.text}
      </button>
    );
  }
  return <span className="sync-indicator">{view.text}</span>;
}

const conflictsTitle = "Sync conflicts";
const none: SyncConflict[] = [];

/** Lists the conflicts of the current status; it changes nothing. */
export function ConflictsSheet({ onClose }: { onClose: () => void }) {
  const conflicts = useSyncStatusStore((state) => state.status?.conflicts ?? none);
  return (
    <Sheet label={conflictsTitle} onClose={onClose}>
      <section>
        <h2>{conflictsTitle}</h2>
        <ul className="conflict-list">
          {conflicts.map((conflict) => (
            <li key={conflict.id}>{conflictText(conflict)}</li>
          ))}
        </ul>
        <div className="sheet-actions">
          <button type="button" className="primary" onClick={onClose}>
            Close
          </button>
        </div>
      </section>
    </Sheet>
  );
}
