import { useEffect, useMemo, useState } from "react";
import * as commands from "../../lib/commands";
import type { LocalScope, RequestRun } from "../../lib/model";
import { useEnvironmentStore } from "../../stores/environments";
import { useProjectStore } from "../../stores/projects";
import type { CurrentValues } from "../variables/currentValues";
import { knownNames } from "./requestRules";

interface Loaded {
  globals: CurrentValues;
  project: CurrentValues;
  environment: CurrentValues;
}

const none: Loaded = { globals: {}, project: {}, environment: {} };

/** A failed read counts as no current values. */
function read(scope: LocalScope, ownerId: string): Promise<CurrentValues> {
  return commands.getLocalValues(scope, ownerId).catch(() => ({}));
}

/**
 * The names the URL field knows, from the globals, the project and the active environment with
 * their current values. The values are read again whenever the project, the environment or the
 * tab's last run changes (a send may change them); only the latest read counts.
 */
export function useKnownVariables(projectId: string, environmentId: string | null, run: RequestRun | null): Set<string> {
  const globals = useEnvironmentStore((state) => state.globals);
  const environment = useEnvironmentStore((state) => state.environments.find((e) => e.id === environmentId));
  const projectVariables = useProjectStore((state) => state.projects[projectId]?.variables);
  const [values, setValues] = useState<Loaded>(none);

  useEffect(() => {
    let live = true;
    // Never rejects: every read answers no values when it fails.
    void Promise.all([
      read("globals", ""),
      read("project", projectId),
      environmentId === null ? Promise.resolve({}) : read("environment", environmentId),
    ]).then(([globalValues, project, environmentValues]) => {
      if (live) setValues({ globals: globalValues, project, environment: environmentValues });
    });
    return () => {
      live = false;
    };
  }, [projectId, environmentId, run]);

  return useMemo(
    () =>
      knownNames([
        { variables: globals, values: values.globals },
        { variables: projectVariables ?? [], values: values.project },
        { variables: environment?.variables ?? [], values: environmentId === null ? {} : values.environment },
      ]),
    [globals, projectVariables, environment, environmentId, values],
  );
}
