import { useState } from "react";
import { useAppEvent } from "../../lib/appEvents";
import type { Project } from "../../lib/model";
import { useAction } from "../../lib/useAction";
import { useProjectStore } from "../../stores/projects";
import { ReconciliationNotice } from "../editors/ChangedElsewhereNotice";
import { OpenDocsButton } from "../editors/OpenDocsButton";
import { useDraft } from "../editors/useDraft";
import { saveLoadedValues, useLocalValues } from "../variables/localValues";
import { VariablesWithValues } from "../variables/VariablesWithValues";
import { editedFields, type ProjectFields, projectFields } from "./settingsFields";
import { OwnFields, ScriptSections, SettingsActions, type SettingsFlags, viewerHint } from "./SettingsParts";

export const projectNotSaved = "The project could not be saved.";

const sections = [
  { id: "variables", label: "Variables" },
  { id: "pre", label: "Pre-request" },
  { id: "post", label: "Post-response" },
];

/** The project's own fields: name, description, auth, variables with current values, scripts. */
export function ProjectSettingsPage({ project, readOnly, shared, signedIn }: { project: Project } & SettingsFlags) {
  const fields = useDraft<ProjectFields>(projectFields(project), project, {
    storedOf: () => projectFields(project),
    edited: editedFields,
  });
  // Opened with the project, never closed.
  const form = fields.held!.draft;
  const [section, setSection] = useState("variables");
  const { error, pending: saving, run } = useAction();
  const [status, setStatus] = useState("");
  const [values, updateValues] = useLocalValues("project", project.id);

  const change = (changed: Partial<ProjectFields>) => {
    fields.edit((now) => ({ ...now, ...changed }));
    setStatus("");
  };

  const save = () => {
    if (readOnly || saving) return;
    setStatus("");
    run(async () => {
      const name = form.name.trim();
      const saved = await useProjectStore.getState().update(project.id, (doc) => ({
        ...doc,
        // An empty name keeps the stored one.
        name: name === "" ? doc.name : name,
        description: form.description,
        variables: form.variables,
        auth: form.auth,
        scripts: form.scripts,
      }));
      if (!saved) throw new Error(useProjectStore.getState().error ?? projectNotSaved);
      fields.update((now) => ({ ...now, base: projectFields(saved) }));
      await saveLoadedValues("project", project.id, values);
      setStatus("Saved");
    });
  };

  useAppEvent("save", () => {
    if (!readOnly) save();
  });

  return (
    <section className="settings" aria-label="Project settings">
      <header className="settings-head">
        <h2>Project settings</h2>
        <OpenDocsButton projectId={project.id} shared={shared} signedIn={signedIn} />
      </header>
      {error !== null && <p role="alert">{error}</p>}
      {values.status === "failed" && <p role="alert">{values.error}</p>}
      {readOnly && <p className="hint">{viewerHint}</p>}
      <ReconciliationNotice reconciliation={fields.reconciliation} onDiscard={fields.discard} />
      <OwnFields
        form={form}
        change={change}
        readOnly={readOnly}
        descriptionLabel="Project description"
        authLabel="Auth (inherited by every request)"
        allowInherit={false}
      />
      <ScriptSections
        label="Project sections"
        sections={sections}
        selected={section}
        onSelect={setSection}
        scripts={form.scripts}
        readOnly={readOnly}
        onChange={(scripts) => change({ scripts })}
      >
        <VariablesWithValues
          label="Variable"
          variables={form.variables}
          onChange={(variables) => change({ variables })}
          values={values}
          updateValues={updateValues}
          onValuesEdited={() => setStatus("")}
          readOnly={readOnly}
        />
      </ScriptSections>
      <SettingsActions status={status} disabled={readOnly || saving} onSave={save} />
    </section>
  );
}
