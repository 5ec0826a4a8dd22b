import type { ProjectSummary, Workspace } from "../../lib/model";

export interface SwitcherOption {
  id: string;
  /** The name, marked "🔗 " when the project lives in a workspace. */
  text: string;
}

/** A group of the switcher; a null label is the flat list of a signed-out user. */
export interface SwitcherGroup {
  label: string | null;
  options: SwitcherOption[];
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

function option(summary: ProjectSummary): SwitcherOption {
  return { id: summary.id, text: summary.workspaceId === null ? summary.name : `🔗 ${summary.name}` };
}

/**
 * The switcher's projects: signed in, "Local", one group per workspace that holds a listed
 * project (ordered by name), then "Shared" for workspaces not in the list; signed out, one flat
 * list. Groups keep the summaries' order and only appear when they hold a project.
 */
export function switcherGroups(summaries: ProjectSummary[], workspaces: Workspace[], signedIn: boolean): SwitcherGroup[] {
  if (!signedIn) return summaries.length === 0 ? [] : [{ label: null, options: summaries.map(option) }];
  const groups: SwitcherGroup[] = [];
  const local = summaries.filter((summary) => summary.workspaceId === null);
  if (local.length > 0) groups.push({ label: "Local", options: local.map(option) });
  const known = new Set(workspaces.map((workspace) => workspace.id));
  const byName = [...workspaces].sort((a, b) => collator.compare(a.name, b.name));
  for (const workspace of byName) {
    const members = summaries.filter((summary) => summary.workspaceId === workspace.id);
    if (members.length > 0) groups.push({ label: workspace.name, options: members.map(option) });
  }
  const shared = summaries.filter((summary) => summary.workspaceId !== null && !known.has(summary.workspaceId));
  if (shared.length > 0) groups.push({ label: "Shared", options: shared.map(option) });
  return groups;
}
