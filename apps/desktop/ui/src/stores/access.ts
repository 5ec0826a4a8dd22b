// Rules derived from the account state: which projects the user may only view, and where a
// project or an item may be moved.
import type { MenuItem } from "../lib/menu";
import type { ProjectSummary, Workspace } from "../lib/model";
import { selectSignedIn, useAuthStore } from "./auth";
import { useProjectStore } from "./projects";
import { isWritable, useWorkspaceStore } from "./workspaces";

/**
 * A project is read-only exactly when it lies in a listed workspace where the user is a viewer.
 * Local projects, projects without a summary and projects of unlisted workspaces are editable.
 */
export function isProjectReadOnly(summaries: ProjectSummary[], workspaces: Workspace[], projectId: string | null): boolean {
  if (projectId === null) return false;
  const workspaceId = summaries.find((summary) => summary.id === projectId)?.workspaceId ?? null;
  if (workspaceId === null) return false;
  return workspaces.find((workspace) => workspace.id === workspaceId)?.role === "viewer";
}

/** `projectReadOnly`: follows both stores as they change. */
export function useProjectReadOnly(projectId: string | null): boolean {
  const summaries = useProjectStore((state) => state.summaries);
  const workspaces = useWorkspaceStore((state) => state.workspaces);
  return isProjectReadOnly(summaries, workspaces, projectId);
}

export interface MoveTarget {
  /** Null: back to this computer only. */
  workspaceId: string | null;
  label: string;
}

export const localTargetLabel = "Local (this computer only)";

export function projectMoveTargets(
  workspaces: Workspace[],
  signedIn: boolean,
  readOnly: boolean,
  summary: ProjectSummary | undefined,
): MoveTarget[] {
  if (!signedIn || readOnly || !summary) return [];
  const targets: MoveTarget[] = workspaces
    .filter((workspace) => isWritable(workspace) && workspace.id !== summary.workspaceId)
    .map((workspace) => ({ workspaceId: workspace.id, label: workspace.name }));
  if (summary.workspaceId !== null) targets.unshift({ workspaceId: null, label: localTargetLabel });
  return targets;
}

/** The move targets of the current project, recomputed only when an input changes. */
export function useProjectMoveTargets(projectId: string | null): MoveTarget[] {
  const signedIn = useAuthStore(selectSignedIn);
  const workspaces = useWorkspaceStore((state) => state.workspaces);
  const summaries = useProjectStore((state) => state.summaries);
  const readOnly = isProjectReadOnly(summaries, workspaces, projectId);
  const summary = projectId === null ? undefined : summaries.find((s) => s.id === projectId);
  return projectMoveTargetsMemo(workspaces, signedIn, readOnly, summary);
}

// Menus are rebuilt when the targets change; equal inputs must give the same list object.
let memo: { inputs: unknown[]; targets: MoveTarget[] } | undefined;
function projectMoveTargetsMemo(
  workspaces: Workspace[],
  signedIn: boolean,
  readOnly: boolean,
  summary: ProjectSummary | undefined,
): MoveTarget[] {
  const inputs = [workspaces, signedIn, readOnly, summary?.id, summary?.workspaceId];
  if (memo && memo.inputs.every((input, i) => input === inputs[i])) return memo.targets;
  memo = { inputs, targets: projectMoveTargets(workspaces, signedIn, readOnly, summary) };
  return memo.targets;
}

/** Menu entries for the targets: this computer first, a separator, then the workspaces. */
export function moveTargetItems(targets: MoveTarget[], moveProject: (workspaceId: string | null) => void): MenuItem[] {
  const local = targets.filter((target) => target.workspaceId === null);
  const shared = targets.filter((target) => target.workspaceId !== null);
  const entry = (target: MoveTarget): MenuItem => ({
    type: "item",
    label: target.label,
    run: () => moveProject(target.workspaceId),
  });
  const items = local.map(entry);
  if (local.length > 0 && shared.length > 0) items.push({ type: "separator" });
  return [...items, ...shared.map(entry)];
}

export interface ItemMoveTarget {
  group: string;
  projectId: string;
}

/** Projects an item may move into: local ones first, then those of each writable workspace. */
export function itemMoveTargets(summaries: ProjectSummary[], workspaces: Workspace[], sourceId: string): ItemMoveTarget[] {
  const targets: ItemMoveTarget[] = summaries
    .filter((summary) => summary.workspaceId === null && summary.id !== sourceId)
    .map((summary) => ({ group: "Local", projectId: summary.id }));
  for (const workspace of workspaces.filter(isWritable)) {
    for (const summary of summaries) {
      if (summary.workspaceId === workspace.id && summary.id !== sourceId)
        targets.push({ group: workspace.name, projectId: summary.id });
    }
  }
  return targets;
}
