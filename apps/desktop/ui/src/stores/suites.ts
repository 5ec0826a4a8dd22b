// A shared project's suites on the server and the environments a suite may use. Each read keeps
// only its latest answer; a failure goes to the screen that asked.
import { create } from "zustand";
import * as commands from "../lib/commands";
import type { Environment, SuiteSummary } from "../lib/model";
import { latestRead } from "./latest";

export interface SuiteData {
  /** The project whose suites are held. */
  projectId: string | null;
  /** Null until the held project's list has been read. */
  suites: SuiteSummary[] | null;
  environments: Environment[];
}

export interface SuiteState extends SuiteData {
  load(projectId: string): Promise<void>;
  loadEnvironments(projectId: string): Promise<void>;
}

export const initialSuiteData: SuiteData = { projectId: null, suites: null, environments: [] };

const suites = latestRead();
const environments = latestRead();

export const useSuiteStore = create<SuiteState>()((set, get) => {
  /** Holds the project, dropping what belonged to another one. */
  const hold = (projectId: string) => {
    if (get().projectId !== projectId) set({ projectId, suites: null, environments: [] });
  };
  /** Sets an answer while its project is still the one held. */
  const apply = (projectId: string, data: Partial<SuiteData>) => {
    if (get().projectId === projectId) set(data);
  };
  return {
    ...initialSuiteData,

    async load(projectId) {
      hold(projectId);
      await suites(commands.listSuites(projectId), (answer) => apply(projectId, { suites: answer }));
    },

    async loadEnvironments(projectId) {
      hold(projectId);
      await environments(commands.listEnvironments(projectId), (answer) => apply(projectId, { environments: answer }));
    },
  };
});

const noSuites = null;
const noEnvironments: Environment[] = [];

/** A project's suites (null until read) and environments, or none while another's are held. */
export function useProjectSuites(projectId: string): Pick<SuiteData, "suites" | "environments"> {
  const suitesOf = useSuiteStore((state) => (state.projectId === projectId ? state.suites : noSuites));
  const environmentsOf = useSuiteStore((state) => (state.projectId === projectId ? state.environments : noEnvironments));
  return { suites: suitesOf, environments: environmentsOf };
}
