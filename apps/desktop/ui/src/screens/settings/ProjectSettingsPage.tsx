import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useAppEvent } from "../../lib/appEvents";
import { errorMessage } from "../../lib/errors";
import type { Project } from "../../lib/model";
import { useProjectStore } from "../../stores/projects";
import { ReconciliationNotice } from "../editors/ChangedElsewhereNotice";
import { reconcile } from "../editors/changedElsewhere";
import { OpenDocsButton } from "../editors/OpenDocsButton";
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
  const current = projectFields(project);
  const [base, setBase] = useState<ProjectFields>(current);
  const [form, setForm] = useState<ProjectFields>(current);
  const [section, setSection] = useState("variables");
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState("");
  const [saving, setSaving] = useState(false);
  const [values, updateValues] = useLocalValues("project", project.id);
  const edited = editedFields(form, base);
  const reconciliation = reconcile(base, edited, current);

  // A newer stored version is taken silently while the form has no edits.
  const latest = useRef({ base, edited, current });
  useLayoutEffect(() => {
    latest.current = { base, edited, current };
  });
  useEffect(() => {
    const { base: b, edited: e, current: c } = latest.current;
    if (reconcile(b, e, c) === "follow") {
      setBase(c);
      setForm(c);
    }
  }, [project]);

  const change = (fields: Partial<ProjectFields>) => {
    setForm((now) => ({ ...now, ...fields }));
    setStatus("");
  };

  const save = async () => {
    if (readOnly || saving) return;
    setSaving(true);
    setError(null);
    setStatus("");
    try {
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
      if (!saved) {
        setError(useProjectStore.getState().error ?? projectNotSaved);
        return;
      }
      setBase(projectFields(saved));
      await saveLoadedValues("project", project.id, values);
      setStatus("Saved");
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setSaving(false);
    }
  };

  useAppEvent("save", () => {
    if (!readOnly) void save();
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
      <ReconciliationNotice
        reconciliation={reconciliation}
        onDiscard={() => {
          if (!current) return;
          setBase(current);
          setForm(current);
        }}
      />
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
      <SettingsActions status={status} disabled={readOnly || saving} onSave={() => void save()} />
    </section>
  );
}
