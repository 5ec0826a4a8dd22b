// Project summaries and the project documents loaded so far. Edits show at once and are saved
// whole; the saves of one project go out one after another, in the order they were made.
import { create } from "zustand";
import * as commands from "../lib/commands";
import { errorMessage, hasErrorCode } from "../lib/errors";
import type { Project, ProjectSummary } from "../lib/model";
import { readStored, removeStored, storageKeys, writeStored } from "../lib/storage";
import { moveBetweenProjects } from "../lib/tree";

export interface ProjectState {
  summaries: ProjectSummary[];
  projects: Record<string, Project>;
  currentId: string | null;
  /** True once the first `loadSummaries` has finished, successfully or not. */
  loaded: boolean;
  error: string | null;

  loadSummaries(): Promise<void>;
  select(id: string | null): void;
  open(id: string): Promise<Project | null>;
  refresh(id: string): Promise<Project | null>;
  invalidate(id: string | null): void;
  create(name: string): Promise<Project | null>;
  remove(id: string): Promise<boolean>;
  update(id: string, change: (project: Project) => Project): Promise<Project | null>;
  moveToProject(sourceId: string, itemId: string, targetId: string, targetFolderId: string | null): Promise<boolean>;
  add(project: Project): void;
}

export const notLoaded = "This project is not loaded";
export const cannotMoveThere = "The item could not be moved there";

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

/** Names compared as the user reads them (case and accents ignored), then ids by code unit. */
export function compareSummaries(a: ProjectSummary, b: ProjectSummary): number {
  return collator.compare(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

function rememberCurrent(id: string | null): void {
  if (id === null) removeStored(storageKeys.activeProjectId);
  else writeStored(storageKeys.activeProjectId, id);
}

// ---- Ordered saves ----------------------------------------------------------------------------
//
// Each project has a queue: a save is sent only after the previous save of that project settled,
// so the stored document always ends as the last edit the user made. Every edit raises the
// project's generation; an answer is applied only when no later edit was made meanwhile, so a
// slow answer never overwrites a newer edit on screen. A failed save does not restore a snapshot
// (an older save that failed must not undo a later one that succeeded): the stored document is
// read back instead, and only when that read fails too does the last document the native side
// confirmed come back.

interface SaveTrack {
  tail: Promise<void>;
  generation: number;
  pending: number;
  confirmed?: Project;
}

const tracks = new Map<string, SaveTrack>();

function track(id: string): SaveTrack {
  let entry = tracks.get(id);
  if (!entry) {
    entry = { tail: Promise.resolve(), generation: 0, pending: 0 };
    tracks.set(id, entry);
  }
  return entry;
}

function confirmStored(project: Project): void {
  track(project.id).confirmed = project;
}

/** Runs the task once the earlier saves of every named project have settled. */
function enqueue<T>(ids: string[], task: () => Promise<T>): Promise<T> {
  const entries = ids.map(track);
  const before = Promise.all(entries.map((entry) => entry.tail));
  for (const entry of entries) entry.pending++;
  const result = before.then(task).finally(() => {
    for (const entry of entries) entry.pending--;
  });
  const settled = result.then(
    () => undefined,
    () => undefined,
  );
  for (const entry of entries) entry.tail = settled;
  return result;
}

/** Forgets all save bookkeeping (tests start from a clean page). */
export function resetProjectSaves(): void {
  tracks.clear();
}

export const useProjectStore = create<ProjectState>()((set, get) => {
  const cache = (project: Project) => set((state) => ({ projects: { ...state.projects, [project.id]: project } }));

  // Puts an answer in place unless a later edit of that project was made meanwhile.
  const applyIfLatest = (project: Project, generation: number) => {
    if (track(project.id).generation !== generation) return;
    if (!(project.id in get().projects)) return;
    cache(project);
  };

  const reloadAfterFailure = async (ids: string[], generations: number[]) => {
    await Promise.all(
      ids.map(async (id, i) => {
        const generation = generations[i]!;
        try {
          const stored = await commands.getProject(id);
          confirmStored(stored);
          applyIfLatest(stored, generation);
        } catch {
          const confirmed = track(id).confirmed;
          if (confirmed) applyIfLatest(confirmed, generation);
        }
      }),
    );
  };

  const edit = (project: Project): number => {
    cache(project);
    return ++track(project.id).generation;
  };

  return {
    summaries: [],
    projects: {},
    currentId: null,
    loaded: false,
    error: null,

    async loadSummaries() {
      const before = new Set(get().summaries.map((summary) => summary.id));
      try {
        const answer = await commands.listProjects();
        const answered = new Set(answer.map((summary) => summary.id));
        // Projects added while the list was being read are kept even though the answer lacks them.
        const added = get().summaries.filter((summary) => !before.has(summary.id) && !answered.has(summary.id));
        const summaries = [...answer, ...added].sort(compareSummaries);
        const candidate = get().currentId ?? readStored(storageKeys.activeProjectId);
        let currentId: string | null = null;
        if (candidate !== null && summaries.some((summary) => summary.id === candidate)) currentId = candidate;
        else if (summaries.length > 0) {
          // Ids are time-ordered: the smallest is the project made first.
          currentId = summaries.reduce((least, summary) => (summary.id < least ? summary.id : least), summaries[0]!.id);
        }
        rememberCurrent(currentId);
        set({ summaries, currentId, loaded: true, error: null });
      } catch (error) {
        set({ loaded: true, error: errorMessage(error) });
      }
    },

    select(id) {
      rememberCurrent(id);
      set({ currentId: id });
    },

    async open(id) {
      const cached = get().projects[id];
      if (cached) return cached;
      try {
        const project = await commands.getProject(id);
        confirmStored(project);
        // A copy edited while this read was under way is newer than the answer.
        const now = get().projects[id];
        if (now) return now;
        cache(project);
        return project;
      } catch (error) {
        set({ error: errorMessage(error) });
        return null;
      }
    },

    async refresh(id) {
      try {
        const project = await commands.getProject(id);
        confirmStored(project);
        // While a save of this project is outstanding the copy on screen is newer than the answer;
        // the save's own answer brings the stored document.
        if (track(id).pending === 0) cache(project);
        return project;
      } catch (error) {
        set((state) => {
          const { [id]: _dropped, ...projects } = state.projects;
          return hasErrorCode(error, "notFound") ? { projects } : { projects, error: errorMessage(error) };
        });
        return null;
      }
    },

    invalidate(id) {
      set((state) => {
        const kept = id !== null ? state.projects[id] : undefined;
        return { projects: kept && id !== null ? { [id]: kept } : {} };
      });
    },

    async create(name) {
      try {
        const project = await commands.createProject(name);
        get().add(project);
        get().select(project.id);
        return project;
      } catch (error) {
        set({ error: errorMessage(error) });
        return null;
      }
    },

    async remove(id) {
      try {
        await commands.deleteProject(id);
      } catch (error) {
        set({ error: errorMessage(error) });
        return false;
      }
      tracks.delete(id);
      const { [id]: _dropped, ...projects } = get().projects;
      const summaries = get().summaries.filter((summary) => summary.id !== id);
      set({ projects, summaries });
      if (get().currentId === id) get().select(summaries[0]?.id ?? null);
      return true;
    },

    async update(id, change) {
      const cached = get().projects[id];
      if (!cached) {
        set({ error: notLoaded });
        return null;
      }
      const changed = change(cached);
      const generation = edit(changed);
      return enqueue([id], async () => {
        try {
          const saved = await commands.saveProject(changed);
          confirmStored(saved);
          applyIfLatest(saved, generation);
          set((state) => ({
            summaries: state.summaries.map((summary) =>
              summary.id === id ? { ...summary, name: saved.name } : summary,
            ),
            error: null,
          }));
          return saved;
        } catch (error) {
          set({ error: errorMessage(error) });
          await reloadAfterFailure([id], [generation]);
          return null;
        }
      });
    },

    async moveToProject(sourceId, itemId, targetId, targetFolderId) {
      if (!get().projects[sourceId]) {
        set({ error: notLoaded });
        return false;
      }
      // The target is read afresh, after any save of it still under way.
      await track(targetId).tail;
      const target = await get().refresh(targetId);
      if (!target) return false;
      const source = get().projects[sourceId];
      const moved = source && moveBetweenProjects(source, target, itemId, targetFolderId);
      if (!moved) {
        set({ error: cannotMoveThere });
        return false;
      }
      const generations = [edit(moved.source), edit(moved.target)];
      return enqueue([sourceId, targetId], async () => {
        try {
          const saved = await commands.saveProjects([moved.source, moved.target]);
          saved.forEach((project, i) => {
            confirmStored(project);
            applyIfLatest(project, generations[i]!);
          });
          set({ error: null });
          return true;
        } catch (error) {
          set({ error: errorMessage(error) });
          await reloadAfterFailure([sourceId, targetId], generations);
          return false;
        }
      });
    },

    add(project) {
      confirmStored(project);
      set((state) => ({
        projects: { ...state.projects, [project.id]: project },
        summaries: state.summaries.some((summary) => summary.id === project.id)
          ? state.summaries
          : [...state.summaries, { id: project.id, name: project.name, workspaceId: null }],
      }));
    },
  };
});

/** The summary of one project, or undefined. */
export function useProjectSummary(id: string | null): ProjectSummary | undefined {
  return useProjectStore((state) => (id === null ? undefined : state.summaries.find((summary) => summary.id === id)));
}
