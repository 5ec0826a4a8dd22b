// Project runs, one per project. A run belongs to its project rather than to the runner tab that
// started it: the tab may close or switch away while the native runner goes on, and coming back
// shows the run with its results so far. While a project runs, no second run of it starts, so
// two runs never race their write-backs of the project's current values.
import { create } from "zustand";
import * as commands from "../lib/commands";
import { errorMessage } from "../lib/errors";
import { newId } from "../lib/id";
import type { RequestRun, RunEvent, RunOptions, RunSummary } from "../lib/model";

export type RunStatus = "idle" | "running" | "failed" | "finished";

export interface RunResult {
  iteration: number;
  run: RequestRun;
}

export interface RunState {
  status: RunStatus;
  /** The 0-based iteration under way, or null before the first one starts. */
  iteration: number | null;
  /** Finished requests in arrival order. */
  results: RunResult[];
  summary: RunSummary | null;
  error: string | null;
}

export const idleRun: RunState = { status: "idle", iteration: null, results: [], summary: null, error: null };

const startedRun: RunState = { status: "running", iteration: null, results: [], summary: null, error: null };

/** The run state after one of its events. */
export function applyRunEvent(state: RunState, event: RunEvent): RunState {
  switch (event.type) {
    case "iterationStarted":
      return { ...state, iteration: event.data };
    case "requestFinished":
      return { ...state, results: [...state.results, event.data] };
    case "finished":
      return { ...state, status: "finished", summary: event.data };
  }
}

export interface RunsState {
  /** The last run of each project, by project id. */
  runs: Record<string, RunState>;
  /**
   * Starts a run of the project unless one is going on; answers when the command has settled.
   * Events of other runs never reach it.
   */
  start(projectId: string, environmentId: string | null, options: RunOptions): Promise<void>;
}

export const useRunStore = create<RunsState>()((set, get) => {
  const update = (projectId: string, change: (state: RunState) => RunState) =>
    set((store) => ({ runs: { ...store.runs, [projectId]: change(store.runs[projectId] ?? idleRun) } }));

  return {
    runs: {},

    async start(projectId, environmentId, options) {
      if (get().runs[projectId]?.status === "running") return;
      // Earlier results go before the first event of the new run can arrive.
      update(projectId, () => startedRun);
      const runId = newId();
      let unlisten: (() => void) | undefined;
      try {
        // Registered before the command is sent, so no event of the run is missed.
        unlisten = await commands.onRunEvent((payload) => {
          if (payload.runId === runId) update(projectId, (state) => applyRunEvent(state, payload.event));
        });
        const summary = await commands.runProject(runId, projectId, environmentId, options);
        // The summary comes with the "finished" event; should that ever be missing, the answer
        // ends the run instead of leaving it running for good.
        update(projectId, (state) => (state.status === "running" ? { ...state, status: "finished", summary } : state));
      } catch (error) {
        update(projectId, (state) => ({ ...state, status: "failed", error: errorMessage(error) }));
      } finally {
        // The native runner sends every event, "finished" last, before it answers.
        unlisten?.();
      }
    },
  };
});

/** The run of a project, or the idle state when it has none. */
export function useProjectRun(projectId: string): RunState {
  return useRunStore((store) => store.runs[projectId] ?? idleRun);
}
