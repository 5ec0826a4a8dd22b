import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useAppEvent } from "../../lib/appEvents";
import type { Folder } from "../../lib/model";
import { updateFolder } from "../../lib/tree";
import { useProjectStore } from "../../stores/projects";
import { ChangedElsewhereNotice } from "../editors/ChangedElsewhereNotice";
import { deletedOnServerText, reconcile } from "../editors/changedElsewhere";
import { MarkdownEditor } from "../editors/MarkdownEditor";
import { AuthEditor } from "../variables/AuthEditor";
import { saveTitle } from "../variables/GlobalsEditor";
import { editedFields, type FolderFields, folderFields } from "./settingsFields";
import { ScriptSections, type SettingsFlags, viewerHint } from "./SettingsParts";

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
      {reconciliation === "deleted" && (
        <p role="alert" className="settings-notice">
          {deletedOnServerText}
        </p>
      )}
      {reconciliation === "notice" && current && (
        <ChangedElsewhereNotice
          onDiscard={() => {
            setBase(current);
            setForm(current);
          }}
        />
      )}
      <label className="field">
        <span>Name</span>
        <input aria-label="Name" value={form.name} readOnly={readOnly} onChange={(event) => change({ name: event.target.value })} />
      </label>
      <div className="field">
        <span>Description</span>
        <MarkdownEditor label="Folder description" value={form.description} readOnly={readOnly} onChange={(description) => change({ description })} />
      </div>
      <div className="field">
        <span>Auth</span>
        <AuthEditor auth={form.auth} allowInherit readOnly={readOnly} onChange={(auth) => change({ auth })} />
      </div>
      <ScriptSections
        label="Folder sections"
        sections={sections}
        selected={section}
        onSelect={setSection}
        scripts={form.scripts}
        readOnly={readOnly}
        onChange={(scripts) => change({ scripts })}
      />
      <footer className="settings-actions">
        <span className="settings-status" role="status">
          {status}
        </span>
        <button type="button" className="primary" title={saveTitle()} disabled={!canSave || saving} onClick={() => void save()}>
          Save settings
        </button>
      </footer>
    </section>
  );
}
