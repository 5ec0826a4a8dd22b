// Open tabs: request tabs with their unsaved drafts, project views, and the global views that
// belong to no project.
import { create } from "zustand";
import type { RequestItem, RequestRun } from "../lib/model";
import { sameDocument } from "../lib/sameDocument";

export interface RequestTab {
  kind: "request";
  key: string;
  projectId: string;
  requestId: string;
  /** The request being edited. */
  draft: RequestItem;
  /** The request as last saved. */
  saved: RequestItem;
  run: RequestRun | null;
  sending: boolean;
  /** The editor section; absent until first set. */
  section?: string;
}

export type ProjectViewKind = "runner" | "suites" | "projectSettings" | "environments";

export type ProjectView =
  | { kind: ProjectViewKind; projectId: string }
  | { kind: "folderSettings"; projectId: string; folderId: string };

export type GlobalView = { kind: "members"; workspaceId: string } | { kind: "invites" };

export type View = ProjectView | GlobalView;

export type ViewTab = ProjectView & { key: string };
export type ProjectTab = RequestTab | ViewTab;
export type GlobalTab = GlobalView & { key: string };
export type Tab = ProjectTab | GlobalTab;

export function viewTabKey(view: ProjectView): string {
  return view.kind === "folderSettings" ? `folderSettings:${view.folderId}` : `${view.kind}:${view.projectId}`;
}

export function globalTabKey(view: GlobalView): string {
  return view.kind === "members" ? `members:${view.workspaceId}` : "invites";
}

export function isGlobalView(view: View): view is GlobalView {
  return view.kind === "members" || view.kind === "invites";
}

/**
 * A request tab whose draft holds other data than its saved copy, so an edit that is typed back
 * to the saved text is clean again, whatever order the keys were written in.
 */
export function isDirty(tab: Tab): boolean {
  return tab.kind === "request" && !sameDocument(tab.draft, tab.saved);
}

export interface TabData {
  /** The project whose tabs are shown. */
  projectId: string | null;
  /** Tabs of every project, in opening order. */
  tabs: ProjectTab[];
  /** Active tab of the shown project. */
  activeId: string | null;
  /** The tab last active in each project. */
  activeByProject: Record<string, string>;
  globalTabs: GlobalTab[];
  /** Active global tab; while set, it is the tab shown. */
  activeGlobalId: string | null;
}

export interface TabState extends TabData {
  showProject(projectId: string | null): void;
  open(projectId: string, request: RequestItem): void;
  openView(view: View): void;
  close(key: string): void;
  closeOthers(key: string): void;
  closeAll(): void;
  activate(key: string): void;
  updateDraft(requestId: string, change: (draft: RequestItem) => RequestItem): void;
  /**
   * Draft and saved copy become the request. With `from`, the draft the save started with, a
   * draft edited since then stays: typing during a save is not lost.
   */
  markSaved(requestId: string, request: RequestItem, from?: RequestItem): void;
  setSending(requestId: string, sending: boolean): void;
  setRun(requestId: string, run: RequestRun | null): void;
  setSection(requestId: string, section: string): void;
  closeRequests(ids: string[]): void;
  moveToProject(ids: string[], projectId: string): void;
  closeProject(projectId: string): void;
  rename(requestId: string, name: string): void;
  syncSaved(projectId: string, requests: RequestItem[]): void;
}

export const initialTabData: TabData = {
  projectId: null,
  tabs: [],
  activeId: null,
  activeByProject: {},
  globalTabs: [],
  activeGlobalId: null,
};

/** The tab shown: the active global tab while one is set, else the shown project's active tab. */
export function activeTabOf(state: TabData): Tab | undefined {
  if (state.activeGlobalId !== null) return state.globalTabs.find((tab) => tab.key === state.activeGlobalId);
  return state.tabs.find((tab) => tab.projectId === state.projectId && tab.key === state.activeId);
}

/** The tabs the tabs bar shows: the shown project's, then the global ones. */
export function shownTabs(state: TabData): Tab[] {
  return [...state.tabs.filter((tab) => tab.projectId === state.projectId), ...state.globalTabs];
}

function lastTabOf(tabs: ProjectTab[], projectId: string | null): string | null {
  for (let i = tabs.length - 1; i >= 0; i--) if (tabs[i]!.projectId === projectId) return tabs[i]!.key;
  return null;
}

// Setting activeId while a project is shown also remembers it for that project.
function withActive(state: TabData, patch: Partial<TabData>, activeId: string | null): Partial<TabData> {
  const projectId = patch.projectId !== undefined ? patch.projectId : state.projectId;
  const activeByProject = { ...(patch.activeByProject ?? state.activeByProject) };
  if (projectId !== null) {
    if (activeId !== null) activeByProject[projectId] = activeId;
    else delete activeByProject[projectId];
  }
  return { ...patch, activeId, activeByProject };
}

// Keep or fall back: the old active tab while it is still open, else the shown project's last.
function keepOrFallBack(state: TabData, tabs: ProjectTab[]): Partial<TabData> {
  const stillOpen = state.activeId !== null && tabs.some((tab) => tab.key === state.activeId);
  return withActive(state, { tabs }, stillOpen ? state.activeId : lastTabOf(tabs, state.projectId));
}

function mapRequestTab(tabs: ProjectTab[], requestId: string, change: (tab: RequestTab) => RequestTab): ProjectTab[] {
  return tabs.map((tab) => (tab.kind === "request" && tab.requestId === requestId ? change(tab) : tab));
}

export const useTabStore = create<TabState>()((set, get) => ({
  ...initialTabData,

  showProject(projectId) {
    const state = get();
    if (state.projectId === projectId) return;
    const remembered = projectId === null ? undefined : state.activeByProject[projectId];
    const activeId =
      remembered !== undefined && state.tabs.some((tab) => tab.projectId === projectId && tab.key === remembered)
        ? remembered
        : lastTabOf(state.tabs, projectId);
    set(withActive(state, { projectId }, activeId));
  },

  open(projectId, request) {
    const state = get();
    const key = request.id;
    const tabs = state.tabs.some((tab) => tab.key === key)
      ? state.tabs
      : [
          ...state.tabs,
          { kind: "request", key, projectId, requestId: request.id, draft: request, saved: request, run: null, sending: false } satisfies RequestTab,
        ];
    set(withActive(state, { tabs, projectId, activeGlobalId: null }, key));
  },

  openView(view) {
    const state = get();
    if (isGlobalView(view)) {
      const key = globalTabKey(view);
      const globalTabs = state.globalTabs.some((tab) => tab.key === key)
        ? state.globalTabs
        : [...state.globalTabs, { ...view, key }];
      set({ globalTabs, activeGlobalId: key });
      return;
    }
    const key = viewTabKey(view);
    const tabs = state.tabs.some((tab) => tab.key === key) ? state.tabs : [...state.tabs, { ...view, key }];
    set(withActive(state, { tabs, projectId: view.projectId, activeGlobalId: null }, key));
  },

  close(key) {
    const state = get();
    if (state.globalTabs.some((tab) => tab.key === key)) {
      const globalTabs = state.globalTabs.filter((tab) => tab.key !== key);
      const activeGlobalId =
        state.activeGlobalId === key ? (globalTabs[globalTabs.length - 1]?.key ?? null) : state.activeGlobalId;
      set({ globalTabs, activeGlobalId });
      return;
    }
    const tabs = state.tabs.filter((tab) => tab.key !== key);
    if (tabs.length === state.tabs.length) return;
    if (state.activeId === key) set(withActive(state, { tabs }, lastTabOf(tabs, state.projectId)));
    else set({ tabs });
  },

  closeOthers(key) {
    const state = get();
    const tabs = state.tabs.filter((tab) => tab.projectId !== state.projectId || tab.key === key);
    const global = state.globalTabs.find((tab) => tab.key === key);
    if (global) {
      set(withActive(state, { tabs, globalTabs: [global], activeGlobalId: key }, null));
    } else {
      set(withActive(state, { tabs, globalTabs: [], activeGlobalId: null }, key));
    }
  },

  closeAll() {
    const state = get();
    const tabs = state.tabs.filter((tab) => tab.projectId !== state.projectId);
    set(withActive(state, { tabs, globalTabs: [], activeGlobalId: null }, null));
  },

  activate(key) {
    const state = get();
    if (state.globalTabs.some((tab) => tab.key === key)) set({ activeGlobalId: key });
    else set(withActive(state, { activeGlobalId: null }, key));
  },

  updateDraft(requestId, change) {
    set((state) => ({ tabs: mapRequestTab(state.tabs, requestId, (tab) => ({ ...tab, draft: change(tab.draft) })) }));
  },

  markSaved(requestId, request, from) {
    set((state) => ({
      tabs: mapRequestTab(state.tabs, requestId, (tab) => ({
        ...tab,
        draft: from === undefined || tab.draft === from ? request : tab.draft,
        saved: request,
      })),
    }));
  },

  setSending(requestId, sending) {
    set((state) => ({ tabs: mapRequestTab(state.tabs, requestId, (tab) => ({ ...tab, sending })) }));
  },

  setRun(requestId, run) {
    set((state) => ({ tabs: mapRequestTab(state.tabs, requestId, (tab) => ({ ...tab, run })) }));
  },

  setSection(requestId, section) {
    set((state) => ({ tabs: mapRequestTab(state.tabs, requestId, (tab) => ({ ...tab, section })) }));
  },

  closeRequests(ids) {
    const state = get();
    const gone = new Set(ids);
    const tabs = state.tabs.filter(
      (tab) =>
        !(tab.kind === "request" && gone.has(tab.requestId)) && !(tab.kind === "folderSettings" && gone.has(tab.folderId)),
    );
    set(keepOrFallBack(state, tabs));
  },

  moveToProject(ids, projectId) {
    const state = get();
    const moved = new Set(ids);
    const tabs = state.tabs.map((tab) =>
      (tab.kind === "request" && moved.has(tab.requestId)) || (tab.kind === "folderSettings" && moved.has(tab.folderId))
        ? { ...tab, projectId }
        : tab,
    );
    const activeStays = tabs.some((tab) => tab.key === state.activeId && tab.projectId === state.projectId);
    set(withActive(state, { tabs }, activeStays ? state.activeId : lastTabOf(tabs, state.projectId)));
  },

  closeProject(projectId) {
    const state = get();
    set(keepOrFallBack(state, state.tabs.filter((tab) => tab.projectId !== projectId)));
  },

  rename(requestId, name) {
    set((state) => ({
      tabs: mapRequestTab(state.tabs, requestId, (tab) => ({
        ...tab,
        draft: { ...tab.draft, name },
        saved: { ...tab.saved, name },
      })),
    }));
  },

  syncSaved(projectId, requests) {
    const state = get();
    const byId = new Map(requests.map((request) => [request.id, request]));
    const tabs: ProjectTab[] = [];
    for (const tab of state.tabs) {
      if (tab.kind !== "request" || tab.projectId !== projectId) {
        tabs.push(tab);
        continue;
      }
      const stored = byId.get(tab.requestId);
      const dirty = isDirty(tab);
      if (!stored) {
        // Gone from the stored project: only unsaved work keeps the tab open.
        if (dirty) tabs.push(tab);
        continue;
      }
      tabs.push(
        dirty
          ? { ...tab, saved: stored, draft: { ...tab.draft, examples: stored.examples } }
          : { ...tab, saved: stored, draft: stored },
      );
    }
    set(keepOrFallBack(state, tabs));
  },
}));
