import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useAppEvent } from "../../lib/appEvents";
import type { Folder } from "../../lib/model";
import { updateFolder } from "../../lib/tree";
import { useProjectStore } from "../../stores/projects";
import { ReconciliationNotice } from "../editors/ChangedElsewhereNotice";
import { reconcile } from "../editors/changedElsewhere";
import { editedFields, type FolderFields, folderFields } from "./settingsFields";
import { OwnFields, ScriptSections, SettingsActions, type SettingsFlags, viewerHint } from "./SettingsParts";

export const folderNotSaved = "The folder could not be saved.";

const sections = [
  { id: "pre", label: "Pre-request" },
  { id: "post", label: "Post-response" },
];

export interface FolderSettingsPageProps extends SettingsFlags {
  projectId: string;
  /** The folder as it was when the page opened. */
  first: Folder;
  /** The folder as the store holds it now; undefined once it is gone. */
  now: Folder | undefined;
}

/** A folder's own fields; its items are never touched here. */
export function FolderSettingsPage({ projectId, first, now, readOnly }: FolderSettingsPageProps) {
  const [base, setBase] = useState<FolderFields>(() => folderFields(first));
  const [form, setForm] = useState<FolderFields>(base);
  const [section, setSection] = useState("pre");
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState("");
  const [saving, setSaving] = useState(false);
  const current = now && folderFields(now);
  const edited = editedFields(form, base);
  const reconciliation = reconcile(base, edited, current);
  const canSave = !readOnly && reconciliation !== "deleted";

  const latest = useRef({ base, edited, current });
  useLayoutEffect(() => {
    latest.current = { base, edited, current };
  });
  useEffect(() => {
    const { base: b, edited: e, current: c } = latest.current;
    if (c && reconcile(b, e, c) === "follow") {
      setBase(c);
      setForm(c);
    }
  }, [now]);

  const change = (fields: Partial<FolderFields>) => {
    setForm((value) => ({ ...value, ...fields }));
    setStatus("");
  };

  const save = async () => {
    if (!canSave || saving) return;
    setSaving(true);
    setError(null);
    setStatus("");
    const fields = editedFields(form, base);
    const saved = await useProjectStore.getState().update(projectId, (doc) => updateFolder(doc, first.id, fields));
    setSaving(false);
    if (!saved) {
      setError(useProjectStore.getState().error ?? folderNotSaved);
      return;
    }
    setBase(fields);
    setStatus("Saved");
  };

  useAppEvent("save", () => {
    if (canSave) void save();
  });

  return (
    <section className="settings" aria-label="Folder settings">
      <header className="settings-head">
        <h2>Folder settings</h2>
      </header>
      {error !== null && <p role="alert">{error}</p>}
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
        descriptionLabel="Folder description"
        authLabel="Auth"
        allowInherit={true}
      />
      <ScriptSections
        label="Folder sections"
        sections={sections}
        selected={section}
        onSelect={setSection}
        scripts={form.scripts}
        readOnly={readOnly}
        onChange={(scripts) => change({ scripts })}
      />
      <SettingsActions status={status} disabled={!canSave || saving} onSave={() => void save()} />
    </section>
  );
}
