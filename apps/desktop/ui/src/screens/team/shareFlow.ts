// Sharing a project into a workspace, possibly one made for it on the spot. The new workspace is
// remembered for the sheet's life, so a retry never creates a second one; and it is removed on
// cancel only while nothing of the project can have reached it.
import * as commands from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { Role, UserInfo } from "../../lib/model";
import { useWorkspaceStore } from "../../stores/workspaces";

export interface PersonRow {
  userId: string;
  role: Role;
}

export interface ShareTarget {
  /** An existing workspace's id, or null for a new one. */
  workspaceId: string | null;
  name: string;
  people: PersonRow[];
}

export type ShareOutcome = { done: true } | { done: false; error: string };

export class ShareFlow {
  /** The workspace this sheet created, if any. */
  created: { id: string; name: string } | null = null;
  /** True once "share_project" was called for the created workspace: part of it may be there. */
  shareTried = false;

  constructor(
    readonly projectId: string,
    private readonly candidates: () => UserInfo[],
  ) {}

  async share(target: ShareTarget): Promise<ShareOutcome> {
    if (target.workspaceId !== null) {
      try {
        await commands.shareProject(this.projectId, target.workspaceId);
        return { done: true };
      } catch (error) {
        return { done: false, error: errorMessage(error) };
      }
    }

    if (this.created === null) {
      try {
        const workspace = await commands.createWorkspace(target.name);
        this.created = { id: workspace.id, name: workspace.name };
      } catch (error) {
        return { done: false, error: errorMessage(error) };
      }
    }
    const workspaceId = this.created.id;

    for (const row of target.people) {
      if (row.userId === "") continue;
      try {
        await commands.setMemberRole(workspaceId, row.userId, row.role);
      } catch (error) {
        const who = this.candidates().find((user) => user.id === row.userId)?.email ?? row.userId;
        return { done: false, error: `Workspace created, but adding ${who} failed: ${errorMessage(error)}${this.cancelHint()}` };
      }
    }

    this.shareTried = true;
    try {
      await commands.shareProject(this.projectId, workspaceId);
    } catch (error) {
      return { done: false, error: `Workspace created, but sharing the project failed: ${errorMessage(error)}${this.cancelHint()}` };
    }
    await useWorkspaceStore.getState().load();
    return { done: true };
  }

  /** Whether cancelling may remove the created workspace: only while it is known to be empty. */
  get removable(): boolean {
    return this.created !== null && !this.shareTried;
  }

  private cancelHint(): string {
    return this.removable
      ? " Cancel removes the new workspace again."
      : " The new workspace is kept, since part of the project may have reached it; delete it from its members view if you don't need it.";
  }

  /**
   * Cancelling: removes the created workspace when that is safe. Answers an error text when the
   * removal failed; the workspace is then still there and the caller must say so.
   */
  async cancel(): Promise<string | null> {
    if (!this.removable || this.created === null) return null;
    const { id, name } = this.created;
    try {
      await commands.deleteWorkspace(id);
    } catch (error) {
      return `The new workspace “${name}” could not be removed: ${errorMessage(error)}`;
    }
    this.created = null;
    await useWorkspaceStore.getState().load();
    return null;
  }
}
