import { useCallback, useEffect, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { useAppEvent } from "../../lib/appEvents";
import { newId } from "../../lib/id";
import type { Environment, Variable } from "../../lib/model";
import { useAction } from "../../lib/useAction";
import { useProjectReadOnly } from "../../stores/access";
import { useEnvironmentStore } from "../../stores/environments";
import { useProjectSummary } from "../../stores/projects";
import { ReconciliationNotice } from "../editors/ChangedElsewhereNotice";
import { LayersIcon, PlusIcon } from "../frame/icons";
import { ConfirmButton } from "./ConfirmButton";
import { saveTitle } from "../editors/saveTitle";
import { useDraft } from "../editors/useDraft";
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

/** The Environments tab: the current project's environments, one edited at a time, and the globals. */
export function EnvironmentManager({ projectId }: { projectId: string }) {
  const { environments, activeId, editing: editRequest, loadError } = useEnvironmentStore(
    useShallow((state) => ({
      environments: state.environments,
      activeId: state.activeId,
      editing: state.editing,
      loadError: state.error,
    })),
  );
  const summary = useProjectSummary(projectId);
  const readOnly = useProjectReadOnly(projectId);
  // Nothing held: "Globals" is shown (the start).
  const editor = useDraft<Environment>(null, environments, {
    storedOf: (held) => environments.find((stored) => stored.id === held.draft.id),
    copy: copyOf,
  });
  const editing = editor.held;
  const selectedId = editing?.draft.id ?? null;
  const [values, updateValues] = useLocalValues("environment", selectedId);
  const { error, setError, pending: saving, run } = useAction();
  const [status, setStatus] = useState("");

  const { open } = editor;
  const select = useCallback(
    (chosen: Environment) => {
      open(chosen);
      setError(null);
      setStatus("");
    },
    [open, setError],
  );

  // The toolbar's edit button asks for one environment.
  useEffect(() => {
    if (editRequest === null) return;
    const requested = environments.find((e) => e.id === editRequest);
    if (!requested) return;
    select(requested);
    useEnvironmentStore.getState().clearEditRequest();
  }, [editRequest, environments, select]);

  // A request left when the tab goes away would open an environment the next time.
  useEffect(() => () => useEnvironmentStore.getState().clearEditRequest(), []);

  const canSave = editing !== null && !readOnly && editor.reconciliation !== "deleted";

  const changeDraft = (change: (draft: Environment) => Environment) => {
    editor.edit(change);
    setStatus("");
  };

  const save = () => {
    if (!editing || !canSave || saving) return;
    const draft = editing.draft;
    run(async () => {
      const saved = await useEnvironmentStore.getState().save(draft);
      editor.update((now) => (now.draft.id === saved.id ? { ...now, base: saved } : now));
      await saveLoadedValues("environment", saved.id, values);
      editor.update((now) => (now.draft.id === saved.id ? { base: saved, draft: copyOf(saved) } : now));
      setStatus("Saved");
    });
  };

  useAppEvent("save", () => {
    if (editing) save();
  });

  const create = () =>
    run(async () => {
      select(await useEnvironmentStore.getState().save(newEnvironment(projectId)));
    });

  const remove = (id: string) =>
    run(async () => {
      await useEnvironmentStore.getState().remove(id);
      editor.close();
    });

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
        {loadError !== null && <p role="alert">{loadError}</p>}
        {!readOnly && (
          <button type="button" className="link-button env-new" onClick={create}>
            <PlusIcon /> New environment
          </button>
        )}
        <hr />
        <h2 className="env-nav-heading">Workspace</h2>
        <button type="button" className="env-nav-item" aria-pressed={editing === null} onClick={editor.close}>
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
            <ReconciliationNotice reconciliation={editor.reconciliation} onDiscard={editor.discard} />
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
              <button type="button" className="primary" title={saveTitle()} disabled={!canSave || saving} onClick={save}>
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
                onConfirm={() => remove(editing.draft.id)}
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
