// Who the team screens offer and how they name people and a workspace's projects.
import type { Member, ProjectSummary, UserInfo, Workspace } from "../../lib/model";
import { isWritable } from "../../stores/workspaces";

/** "Name (e-mail)", or the e-mail alone when there is no name. */
export function personLabel(person: { name: string; email: string }): string {
  return person.name !== "" ? `${person.name} (${person.email})` : person.email;
}

export function workspaceProjects(summaries: ProjectSummary[], workspaceId: string): ProjectSummary[] {
  return summaries.filter((summary) => summary.workspaceId === workspaceId);
}

export function projectsLine(summaries: ProjectSummary[], workspaceId: string): string {
  const names = workspaceProjects(summaries, workspaceId).map((summary) => summary.name);
  return names.length === 0 ? "No projects" : `Projects: ${names.join(", ")}`;
}

/** People who may be added to a workspace: everyone who is not a member yet. */
export function addCandidates(users: UserInfo[], members: Member[]): UserInfo[] {
  const present = new Set(members.map((member) => member.userId));
  return users.filter((user) => !present.has(user.id));
}

/** People offered when sharing into a new workspace: everyone but the signed-in user. */
export function shareCandidates(users: UserInfo[], selfId: string | null): UserInfo[] {
  return users.filter((user) => user.id !== selfId);
}

export const newWorkspaceChoice = "__new__";

/** The share sheet's workspace until the user chooses: the first writable one, else a new one. */
export function initialShareChoice(workspaces: Workspace[]): string {
  return workspaces.find(isWritable)?.id ?? newWorkspaceChoice;
}
