// What the sidebar, the application menu, the sheets and the work area do to projects. Edits go
// through the project store, which shows them at once and saves the whole document.
import * as commands from "../../lib/commands";
import { confirmDelete, confirmMove } from "../../lib/dialogs";
import { errorMessage } from "../../lib/errors";
import { type MenuItem, type Position, popupMenu } from "../../lib/menu";
import type { Project, RequestItem } from "../../lib/model";
import { allRequests, findItem, removeExample, replaceItem } from "../../lib/tree";
import { type MoveTarget, moveTargetItems } from "../../stores/access";
import { selectSignedIn, useAuthStore } from "../../stores/auth";
import { useProjectStore } from "../../stores/projects";
import { type ProjectView, useTabStore } from "../../stores/tabs";
import { useWorkspaceStore } from "../../stores/workspaces";
import type { SheetState } from "../workbench/sheets";
import { addItem, type ItemKind } from "./treeEdits";

export const requestGone = "This request no longer exists";

export interface ProjectActionsInput {
  openSheet: (sheet: SheetState) => void;
  setAppError: (message: string | null) => void;
  reloadFromServer: () => Promise<void>;
  /** Whether the current project is read-only for the user. */
  readOnly: boolean;
  /** Where the current project may move. */
  projectMoveTargets: MoveTarget[];
}

/**
 * Members that answer void start their work and return: a failure becomes the project store's
 * error or the app's error text. The others answer to a caller that shows their failure.
 */
export interface ProjectActions {
  openRequest(projectId: string, requestId: string): void;
  openProjectView(view: ProjectView): void;
  addToProject(projectId: string, kind: ItemKind): void;
  renameProject(projectId: string, name: string): Promise<boolean>;
  saveRequest(projectId: string, request: RequestItem): Promise<boolean>;
  deleteExample(projectId: string, requestId: string, exampleId: string): Promise<void>;
  exampleSaved(projectId: string): Promise<void>;
  moveProject(projectId: string, workspaceId: string | null): void;
  onSyncNow(): void;
  onNewWorkspace(name: string): Promise<boolean>;
  openProjectMenu(position?: Position): void;
}

function openRequestsOf(project: Project): RequestItem[] {
  const open = new Set<string>();
  for (const tab of useTabStore.getState().tabs)
    if (tab.kind === "request" && tab.projectId === project.id) open.add(tab.requestId);
  return allRequests(project).filter((request) => open.has(request.id));
}

export function projectActions(input: ProjectActionsInput): ProjectActions {
  const projects = () => useProjectStore.getState();
  const tabs = () => useTabStore.getState();
  const start = (work: () => Promise<unknown>) => {
    work().catch((error: unknown) => input.setAppError(errorMessage(error)));
  };

  // A project that cannot be read is the project store's error; nothing opens then.
  const openRequest = async (projectId: string, requestId: string) => {
    const project = await projects().open(projectId);
    if (!project || projects().currentId !== projectId) return;
    const item = findItem(project, requestId);
    if (item?.type === "request") tabs().open(projectId, item);
  };

  const openProjectView = async (view: ProjectView) => {
    const project = await projects().open(view.projectId);
    if (!project || projects().currentId !== view.projectId) return;
    tabs().openView(view);
  };

  const actions: ProjectActions = {
    openRequest: (projectId, requestId) => start(() => openRequest(projectId, requestId)),

    openProjectView: (view) => start(() => openProjectView(view)),

    addToProject: (projectId, kind) =>
      start(async () => {
        const item = await addItem(projectId, null, kind);
        if (item?.type === "request") await openRequest(projectId, item.id);
      }),

    async renameProject(projectId, name) {
      const project = await projects().open(projectId);
      if (!project) return false;
      return (await projects().update(projectId, (doc) => ({ ...doc, name }))) !== null;
    },

    async saveRequest(projectId, request) {
      const project = await projects().open(projectId);
      if (!project) return false;
      const stored = findItem(project, request.id);
      if (!stored) throw new Error(requestGone);
      // The stored examples win: they change through their own commands, not through the draft.
      const merged = stored.type === "request" ? { ...request, examples: stored.examples } : request;
      return (await projects().update(projectId, (doc) => replaceItem(doc, merged))) !== null;
    },

    async deleteExample(projectId, requestId, exampleId) {
      const project = await projects().open(projectId);
      const request = project && findItem(project, requestId);
      if (request?.type !== "request") return;
      const saved = await projects().update(projectId, (doc) => replaceItem(doc, removeExample(request, exampleId)));
      if (saved) tabs().syncSaved(projectId, openRequestsOf(saved));
    },

    async exampleSaved(projectId) {
      const project = await projects().refresh(projectId);
      if (project) tabs().syncSaved(projectId, openRequestsOf(project));
    },

    moveProject: (projectId, workspaceId) => start(() => moveProject(projectId, workspaceId)),

    onSyncNow: () =>
      start(async () => {
        await commands.syncNow();
        await input.reloadFromServer();
      }),

    async onNewWorkspace(name) {
      const workspace = await commands.createWorkspace(name);
      await useWorkspaceStore.getState().load();
      tabs().openView({ kind: "members", workspaceId: workspace.id });
      return true;
    },

    openProjectMenu: (position) => start(() => openProjectMenu(position)),
  };

  const moveProject = async (projectId: string, workspaceId: string | null) => {
    const summary = projects().summaries.find((s) => s.id === projectId);
    if (!summary) return;
    const workspaces = useWorkspaceStore.getState().workspaces;
    const from =
      summary.workspaceId === null
        ? null
        : (workspaces.find((w) => w.id === summary.workspaceId)?.name ?? "its workspace");
    const to = workspaceId === null ? null : (workspaces.find((w) => w.id === workspaceId)?.name ?? "the workspace");
    if (!(await confirmMove({ name: summary.name, from, to }))) return;
    if (summary.workspaceId === null) {
      if (workspaceId === null) return;
      await commands.shareProject(projectId, workspaceId);
    } else {
      await commands.moveProject(projectId, workspaceId);
    }
    // A local project has no test suites.
    if (workspaceId === null) tabs().close(`suites:${projectId}`);
    await input.reloadFromServer();
  };

  const openProjectMenu = async (position?: Position) => {
    const projectId = projects().currentId;
    const summary = projects().summaries.find((s) => s.id === projectId);
    if (projectId === null || !summary) return;
    const shared = summary.workspaceId !== null;
    const signedIn = selectSignedIn(useAuthStore.getState());
    const view = (kind: "projectSettings" | "runner" | "suites") => () => actions.openProjectView({ kind, projectId });
    const common: MenuItem[] = [
      { type: "item", label: "Settings", run: view("projectSettings") },
      { type: "item", label: "Run", run: view("runner") },
      ...(shared ? [{ type: "item", label: "Test suites", run: view("suites") } as const] : []),
      { type: "item", label: "Export…", run: () => input.openSheet({ kind: "export", projectId }) },
    ];
    let items: MenuItem[];
    if (input.readOnly) {
      items = common;
    } else {
      const moveItems = moveTargetItems(input.projectMoveTargets, (workspaceId) => actions.moveProject(projectId, workspaceId));
      items = [
        { type: "item", label: "New request", run: () => actions.addToProject(projectId, "request") },
        { type: "item", label: "New folder", run: () => actions.addToProject(projectId, "folder") },
        { type: "separator" },
        ...common,
        ...(signedIn && !shared
          ? [{ type: "item", label: "Share…", run: () => input.openSheet({ kind: "share", projectId }) } as const]
          : []),
        ...(moveItems.length > 0 ? [{ type: "submenu", label: "Move Project To", items: moveItems } as const] : []),
        { type: "separator" },
        { type: "item", label: "Rename", run: () => input.openSheet({ kind: "renameProject", projectId }) },
        { type: "item", label: "Delete", run: () => start(() => deleteProject(projectId, summary.name)) },
      ];
    }
    await popupMenu(items, position);
  };

  const deleteProject = async (projectId: string, name: string) => {
    if (!(await confirmDelete({ kind: "project", name }))) return;
    if (await projects().remove(projectId)) tabs().closeProject(projectId);
  };

  return actions;
}
