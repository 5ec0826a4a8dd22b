import { create } from "zustand";
import * as commands from "../lib/commands";
import { errorMessage } from "../lib/errors";
import type { Role, Workspace } from "../lib/model";

export interface WorkspaceState {
  workspaces: Workspace[];
  /** Text of the last failed load; no screen shows it. */
  error: string | null;
  load(): Promise<void>;
}

function sameList(a: Workspace[], b: Workspace[]): boolean {
  return (
    a.length === b.length &&
    a.every((workspace, i) => workspace.id === b[i]!.id && workspace.name === b[i]!.name && workspace.role === b[i]!.role)
  );
}

export const useWorkspaceStore = create<WorkspaceState>()((set, get) => ({
  workspaces: [],
  error: null,
  async load() {
    try {
      const answer = await commands.listWorkspaces();
      // An identical answer keeps the list object, so nothing derived from it is recomputed.
      set({ workspaces: sameList(get().workspaces, answer) ? get().workspaces : answer, error: null });
    } catch (error) {
      set({ error: errorMessage(error) });
    }
  },
}));

export const roleLabels: Record<Role, string> = { owner: "Owner", editor: "Editor", viewer: "Viewer" };

export function isWritable(workspace: Workspace): boolean {
  return workspace.role === "owner" || workspace.role === "editor";
}
