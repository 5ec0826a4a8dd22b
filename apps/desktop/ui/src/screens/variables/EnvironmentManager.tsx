import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { useAppEvent } from "../../lib/appEvents";
import { errorMessage } from "../../lib/errors";
import { newId } from "../../lib/id";
import type { Environment, Variable } from "../../lib/model";
import { useProjectReadOnly } from "../../stores/access";
import { useEnvironmentStore } from "../../stores/environments";
import { useProjectSummary } from "../../stores/projects";
import { ReconciliationNotice } from "../editors/ChangedElsewhereNotice";
import { reconcile } from "../editors/changedElsewhere";
import { LayersIcon, PlusIcon } from "../frame/icons";
import { ConfirmButton } from "./ConfirmButton";
import { saveTitle } from "../editors/saveTitle";
import { GlobalsEditor } from "./GlobalsEditor";
import { saveLoadedValues, useLocalValues } from "./localValues";
import { VariablesWithValues } from "./VariablesWithValues";

export function newEnvironment(projectId: string): Environment {
  return { id: newId(), name: "New environment", projectId, variables: [], verifyTls: true };
}

/** A copy whose variables can be edited without touching the store's. */
function copyOf(environment: Environment): Environment {
  return { ...environment, variables: environment.variables.map((variable) => ({ ...variable })) };
}

interface Editing {
  draft: Environment;
  /** The environment as it was when the draft was taken or last saved. */
  baseline: Environment;
}

/** The Environments tab: the current project's environments, one edited at a time, and the globals. */
export function EnvironmentManager({ projectId }: { projectId: string }) {
  const { environments, activeId, editing: editRequest } = useEnvironmentStore(
    useShallow((state) => ({ environments: state.environments, activeId: state.activeId, editing: state.editing })),
  );
  const summary = useProjectSummary(projectId);
  const readOnly = useProjectReadOnly(projectId);
  // Null: "Globals" is shown (the start).
  const [editing, setEditing] = useState<Editing | null>(null);
  const selectedId = editing?.draft.id ?? null;
  const [values, updateValues] = useLocalValues("environment", selectedId);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState("");
  const [saving, setSaving] = useState(false);

  const select = (environment: Environment) => {
    setEditing({ draft: copyOf(environment), baseline: environment });
    setError(null);
    setStatus("");
  };

  // The toolbar's edit button asks for one environment.
  useEffect(() => {
    if (editRequest === null) return;
    const requested = environments.find((environment) => environment.id === editRequest);
    if (!requested) return;
    select(requested);
    useEnvironmentStore.getState().clearEditRequest();
  }, [editRequest, environments]);

  // A request left when the tab goes away would open an environment the next time.
  useEffect(() => () => useEnvironmentStore.getState().clearEditRequest(), []);

  const stored = editing ? environments.find((environment) => environment.id === editing.draft.id) : undefined;
  const reconciliation = editing ? reconcile(editing.baseline, editing.draft, stored) : "steady";

  // When the store's list changes (a sync, a save elsewhere) and the user has no edits, the
  // stored copy is taken silently; with edits, the notice below offers it instead.
  const latest = useRef({ editing, stored });
  useLayoutEffect(() => {
    latest.current = { editing, stored };
  });
  useEffect(() => {
    const { editing: current, stored: now } = latest.current;
    if (current && now && reconcile(current.baseline, current.draft, now) === "follow") {
      setEditing({ draft: copyOf(now), baseline: now });
    }
  }, [environments]);

  const canSave = editing !== null && !readOnly && reconciliation !== "deleted";

  const changeDraft = (change: (draft: Environment) => Environment) => {
    setEditing((current) => current && { ...current, draft: change(current.draft) });
    setStatus("");
  };

  const save = async () => {
    if (!editing || !canSave || saving) return;
    const draft = editing.draft;
    setSaving(true);
    setError(null);
    try {
      const saved = await useEnvironmentStore.getState().save(draft);
      setEditing((current) => current && current.draft.id === saved.id ? { ...current, baseline: saved } : current);
      await saveLoadedValues("environment", saved.id, values);
      setEditing((current) => current && current.draft.id === saved.id ? { draft: copyOf(saved), baseline: saved } : current);
      setStatus("Saved");
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setSaving(false);
    }
  };

  useAppEvent("save", () => {
    if (editing) void save();
  });

  const create = async () => {
    setError(null);
    try {
      select(await useEnvironmentStore.getState().save(newEnvironment(projectId)));
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const remove = async (id: string) => {
    setError(null);
    try {
      await useEnvironmentStore.getState().remove(id);
      setEditing(null);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const setVariables = (variables: Variable[]) => changeDraft((draft) => ({ ...draft, variables }));

  return (
    <section className="env-manager" aria-label="Environments">
      <nav className="env-nav" aria-label="Environment navigation">
        <h2 className="env-nav-heading">{summary?.name ?? "Project"}</h2>
        <ul className="env-list" aria-label="Environment list">
          {environments.map((environment) => (
            <li key={environment.id}>
              <button
                type="button"
                className="env-nav-item"
                aria-pressed={environment.id === selectedId}
                onClick={() => environment.id !== selectedId && select(environment)}
              >
                <span className="environment-dot" data-active={environment.id === activeId || undefined} aria-hidden="true" />
                <span className="env-nav-name">{environment.name}</span>
              </button>
            </li>
          ))}
        </ul>
        {!readOnly && (
          <button type="button" className="link-button env-new" onClick={() => void create()}>
            <PlusIcon /> New environment
          </button>
        )}
        <hr />
        <h2 className="env-nav-heading">Workspace</h2>
        <button type="button" className="env-nav-item" aria-pressed={editing === null} onClick={() => setEditing(null)}>
          <LayersIcon />
          <span className="env-nav-name">Globals</span>
        </button>
      </nav>
      <div className="env-pane">
        {editing === null ? (
          <GlobalsEditor />
        ) : (
          <section className="env-editor" aria-label="Environment editor">
            {error !== null && <p role="alert">{error}</p>}
            {values.status === "failed" && <p role="alert">{values.error}</p>}
            <ReconciliationNotice
              reconciliation={reconciliation}
              onDiscard={() => stored && setEditing({ draft: copyOf(stored), baseline: stored })}
            />
            <header className="env-editor-head">
              <input
                className="env-name"
                aria-label="Environment name"
                value={editing.draft.name}
                readOnly={readOnly}
                spellCheck={false}
                onChange={(event) => {
                  const name = event.target.value;
                  changeDraft((draft) => ({ ...draft, name }));
                }}
              />
              <button type="button" className="primary" title={saveTitle()} disabled={!canSave || saving} onClick={() => void save()}>
                Save environment
              </button>
            </header>
            <label className="check-field">
              <input
                type="checkbox"
                checked={editing.draft.verifyTls}
                disabled={readOnly}
                onChange={(event) => {
                  const verifyTls = event.target.checked;
                  changeDraft((draft) => ({ ...draft, verifyTls }));
                }}
              />
              <span>
                Verify TLS certificates
                <span className="hint check-hint">
                  Requests set to Environment setting follow this. Turn off for servers with self-signed or internal certificates.
                </span>
              </span>
            </label>
            <VariablesWithValues
              label="Variable"
              variables={editing.draft.variables}
              onChange={setVariables}
              values={values}
              updateValues={updateValues}
              onValuesEdited={() => setStatus("")}
              readOnly={readOnly}
            />
            <footer className="env-editor-footer">
              <ConfirmButton
                label="Delete environment"
                confirmLabel="Confirm delete environment"
                disabled={readOnly}
                onConfirm={() => void remove(editing.draft.id)}
              >
                Delete environment
              </ConfirmButton>
              <span className="env-status" role="status">
                {status}
              </span>
            </footer>
          </section>
        )}
      </div>
    </section>
  );
}
