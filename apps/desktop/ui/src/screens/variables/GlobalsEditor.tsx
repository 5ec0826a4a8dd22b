import { useState } from "react";
import { useAppEvent } from "../../lib/appEvents";
import type { Variable } from "../../lib/model";
import { useAction } from "../../lib/useAction";
import { useEnvironmentStore } from "../../stores/environments";
import { saveTitle } from "../editors/saveTitle";
import { saveLoadedValues, useLocalValues } from "./localValues";
import { VariablesWithValues } from "./VariablesWithValues";

/** The global variables with their current values; globals have no read-only mode. */
export function GlobalsEditor() {
  const stored = useEnvironmentStore((state) => state.globals);
  const [edited, setEdited] = useState<Variable[] | null>(null);
  const [values, updateValues] = useLocalValues("globals", "");
  const { error, pending: saving, run } = useAction();
  const [status, setStatus] = useState("");
  const variables = edited ?? stored;

  const edit = (next: Variable[]) => {
    setEdited(next);
    setStatus("");
  };

  const save = () => {
    if (saving) return;
    run(async () => {
      await useEnvironmentStore.getState().saveGlobals(variables);
      await saveLoadedValues("globals", "", values);
      // The store holds the saved list now.
      setEdited(null);
      setStatus("Saved");
    });
  };

  useAppEvent("save", save);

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
        <button type="button" className="primary" title={saveTitle()} disabled={saving} onClick={save}>
          Save globals
        </button>
      </footer>
    </section>
  );
}
