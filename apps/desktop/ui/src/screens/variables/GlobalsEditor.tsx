import { useState } from "react";
import { useAppEvent } from "../../lib/appEvents";
import { errorMessage } from "../../lib/errors";
import type { Variable } from "../../lib/model";
import { useEnvironmentStore } from "../../stores/environments";
import { saveTitle } from "../editors/saveTitle";
import { saveLoadedValues, useLocalValues } from "./localValues";
import { VariablesWithValues } from "./VariablesWithValues";

/** The global variables with their current values; globals have no read-only mode. */
export function GlobalsEditor() {
  const stored = useEnvironmentStore((state) => state.globals);
  const [edited, setEdited] = useState<Variable[] | null>(null);
  const [values, updateValues] = useLocalValues("globals", "");
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState("");
  const [saving, setSaving] = useState(false);
  const variables = edited ?? stored;

  const edit = (next: Variable[]) => {
    setEdited(next);
    setStatus("");
  };

  const save = async () => {
    if (saving) return;
    setSaving(true);
    setError(null);
    try {
      await useEnvironmentStore.getState().saveGlobals(variables);
      await saveLoadedValues("globals", "", values);
      // The store holds the saved list now.
      setEdited(null);
      setStatus("Saved");
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setSaving(false);
    }
  };

  useAppEvent("save", () => void save());

  return (
    <section className="env-editor" aria-label="Globals">
      <header className="env-editor-head">
        <h2>Globals</h2>
      </header>
      {error !== null && <p role="alert">{error}</p>}
      {values.status === "failed" && <p role="alert">{values.error}</p>}
      <VariablesWithValues
        label="Global"
        variables={variables}
        onChange={edit}
        values={values}
        updateValues={updateValues}
        onValuesEdited={() => setStatus("")}
      />
      <footer className="env-editor-footer">
        <span className="env-status" role="status">
          {status}
        </span>
        <button type="button" className="primary" title={saveTitle()} disabled={saving} onClick={() => void save()}>
          Save globals
        </button>
      </footer>
    </section>
  );
}
