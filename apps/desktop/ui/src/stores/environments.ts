// The current project's environments, the global variables and the active environment, which
// is remembered per project.
import { create } from "zustand";
import * as commands from "../lib/commands";
import { errorMessage } from "../lib/errors";
import type { Environment, Variable } from "../lib/model";
import { readStored, removeStored, storageKeys, writeStored } from "../lib/storage";

export interface EnvironmentData {
  projectId: string | null;
  environments: Environment[];
  globals: Variable[];
  activeId: string | null;
  /** An environment a screen asked the environment manager to open. */
  editing: string | null;
  error: string | null;
}

export interface EnvironmentState extends EnvironmentData {
  load(projectId: string | null): Promise<void>;
  save(environment: Environment): Promise<Environment>;
  remove(id: string): Promise<void>;
  setActive(id: string | null): void;
  requestEdit(id: string): void;
  clearEditRequest(): void;
  saveGlobals(variables: Variable[]): Promise<Variable[]>;
}

export const initialEnvironmentData: EnvironmentData = {
  projectId: null,
  environments: [],
  globals: [],
  activeId: null,
  editing: null,
  error: null,
};

function readChoices(): Record<string, string> {
  const text = readStored(storageKeys.activeEnvironmentByProject);
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
    const out: Record<string, string> = {};
    for (const [key, entry] of Object.entries(value)) if (typeof entry === "string") out[key] = entry;
    return out;
  } catch {
    return {};
  }
}

function writeChoice(projectId: string, environmentId: string | null): void {
  const choices = readChoices();
  if (environmentId === null) delete choices[projectId];
  else choices[projectId] = environmentId;
  writeStored(storageKeys.activeEnvironmentByProject, JSON.stringify(choices));
}

/**
 * The active environment of a project: its remembered choice when that still exists; else the
 * value of the older single key, adopted only by a project with no entry at all. The older key
 * is removed at the first choice made while it is present, whatever the outcome.
 */
export function chooseActiveEnvironment(projectId: string, environments: Environment[]): string | null {
  const valid = (id: string | undefined | null): id is string =>
    typeof id === "string" && id !== "" && environments.some((environment) => environment.id === id);
  const choices = readChoices();
  const entry = choices[projectId];
  const older = readStored(storageKeys.activeEnvironmentId);
  if (older !== null) removeStored(storageKeys.activeEnvironmentId);
  let answer: string | null = null;
  if (valid(entry)) answer = entry;
  else if (!Object.hasOwn(choices, projectId) && valid(older)) answer = older;
  writeChoice(projectId, answer);
  return answer;
}

export const useEnvironmentStore = create<EnvironmentState>()((set, get) => ({
  ...initialEnvironmentData,

  async load(projectId) {
    if (get().projectId === projectId) set({ projectId });
    else set({ projectId, environments: [], activeId: null });
    try {
      const [environments, globals] = await Promise.all([
        projectId === null ? Promise.resolve([] as Environment[]) : commands.listEnvironments(projectId),
        commands.getGlobals(),
      ]);
      // Answers for a project that is no longer held are dropped.
      if (get().projectId !== projectId) return;
      set({
        environments,
        globals,
        activeId: projectId === null ? null : chooseActiveEnvironment(projectId, environments),
        error: null,
      });
    } catch (error) {
      if (get().projectId === projectId) set({ error: errorMessage(error) });
    }
  },

  async save(environment) {
    const saved = await commands.saveEnvironment(environment);
    if (saved.projectId === get().projectId) {
      set((state) => ({
        environments: state.environments.some((e) => e.id === saved.id)
          ? state.environments.map((e) => (e.id === saved.id ? saved : e))
          : [...state.environments, saved],
      }));
    }
    return saved;
  },

  async remove(id) {
    await commands.deleteEnvironment(id);
    const state = get();
    const wasActive = state.activeId === id;
    if (state.projectId !== null && wasActive) writeChoice(state.projectId, null);
    set({
      environments: state.environments.filter((environment) => environment.id !== id),
      activeId: wasActive ? null : state.activeId,
    });
  },

  setActive(id) {
    const { projectId } = get();
    if (projectId !== null) writeChoice(projectId, id);
    set({ activeId: id });
  },

  requestEdit(id) {
    set({ editing: id });
  },

  clearEditRequest() {
    set({ editing: null });
  },

  async saveGlobals(variables) {
    const saved = await commands.saveGlobals(variables);
    set({ globals: saved });
    return saved;
  },
}));
