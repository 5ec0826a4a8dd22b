// Stand-ins for the screens that are not built yet. Each takes the inputs the workbench already
// wires up, so the real screen replaces it by changing one import. They draw an empty element
// marked with data-placeholder, or, for sheets, an empty sheet that can be closed.
import type { Project } from "../lib/model";
import { Sheet } from "./frame/Sheet";

function Empty({ name }: { name: string }) {
  return <div className="placeholder" data-placeholder={name} />;
}

function EmptySheet({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <Sheet label={title} onClose={onClose}>
      <h2>{title}</h2>
      <div className="sheet-actions">
        <button type="button" className="primary" onClick={onClose}>
          Close
        </button>
      </div>
    </Sheet>
  );
}

// ---- Toolbar and status bar -------------------------------------------------------------------

export interface AccountButtonProps {
  onSignIn: () => void;
}
export function AccountButton(_props: AccountButtonProps) {
  return <Empty name="account-button" />;
}

export interface SyncIndicatorProps {
  onShowConflicts: () => void;
}
export function SyncIndicator(_props: SyncIndicatorProps) {
  return <Empty name="sync-indicator" />;
}

// ---- Work area --------------------------------------------------------------------------------

export function SuitesView(_props: { project: Project }) {
  return <Empty name="suites-view" />;
}

export function InvitesView() {
  return <Empty name="invites-view" />;
}

export function MembersView(_props: { workspaceId: string }) {
  return <Empty name="members-view" />;
}

// ---- Sheets -----------------------------------------------------------------------------------

export function SignInSheet({ onClose }: { onClose: () => void }) {
  return <EmptySheet title="Sign in" onClose={onClose} />;
}

export function ShareSheet({ onClose }: { projectId: string; onClose: () => void; onShared: () => void }) {
  return <EmptySheet title="Share project" onClose={onClose} />;
}

export function ConflictsSheet({ onClose }: { onClose: () => void }) {
  return <EmptySheet title="Sync conflicts" onClose={onClose} />;
}
