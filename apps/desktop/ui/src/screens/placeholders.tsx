// Stand-ins for the screens that are not built yet. Each takes the inputs the workbench already
// wires up, so the real screen replaces it by changing one import. They draw an empty element
// marked with data-placeholder, or, for sheets, an empty sheet that can be closed.
import type { Position } from "../lib/menu";
import type { Project, RequestRun } from "../lib/model";
import type { MoveTarget } from "../stores/access";
import type { Layout } from "../stores/layout";
import type { RequestTab } from "../stores/tabs";
import { Sheet } from "./frame/Sheet";
import type { ProjectActions } from "./projects/projectActions";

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

// ---- Sidebar ----------------------------------------------------------------------------------

export interface ProjectSwitcherProps {
  onNewProject: () => void;
  onImport: () => void;
  onContextMenu: (position?: Position) => void;
}
export function ProjectSwitcher(_props: ProjectSwitcherProps) {
  return <Empty name="project-switcher" />;
}

export interface ProjectTreeProps {
  actions: ProjectActions;
  readOnly: boolean;
  projectMoveTargets: MoveTarget[];
  onRenamed: (itemId: string, name: string) => void;
  onItemsRemoved: (ids: string[]) => void;
  onItemsMoved: (ids: string[], targetProjectId: string) => void;
}
export function ProjectTree(_props: ProjectTreeProps) {
  return <Empty name="project-tree" />;
}

// ---- Toolbar and status bar -------------------------------------------------------------------

export interface EnvironmentSelectorProps {
  /** "Manage environments…" and the edit button open the environments view. */
  onManage: () => void;
}
export function EnvironmentSelector(_props: EnvironmentSelectorProps) {
  return <Empty name="environment-selector" />;
}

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

export interface RequestEditorProps {
  tab: RequestTab;
  environmentId: string | null;
  layout: Layout;
  readOnly: boolean;
  shared: boolean;
  signedIn: boolean;
  onSave: (projectId: string, request: RequestTab["draft"]) => Promise<boolean>;
  onDeleteExample: (projectId: string, requestId: string, exampleId: string) => Promise<void>;
  /** The response pane, drawn by the editor in its place. */
  responsePane: { run: RequestRun | null; sending: boolean; onExampleSaved: () => void };
}
export function RequestEditor(_props: RequestEditorProps) {
  return <Empty name="request-editor" />;
}

export function RunnerView(_props: { project: Project; environmentId: string | null }) {
  return <Empty name="runner-view" />;
}

export function SuitesView(_props: { project: Project }) {
  return <Empty name="suites-view" />;
}

export function SettingsPage(_props: { projectId: string; folderId: string | null }) {
  return <Empty name="settings-page" />;
}

export function EnvironmentManager(_props: { projectId: string }) {
  return <Empty name="environment-manager" />;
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
