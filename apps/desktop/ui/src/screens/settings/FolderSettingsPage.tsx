import { useState } from "react";
import { useAppEvent } from "../../lib/appEvents";
import type { Folder } from "../../lib/model";
import { updateFolder } from "../../lib/tree";
import { useAction } from "../../lib/useAction";
import { useProjectStore } from "../../stores/projects";
import { ReconciliationNotice } from "../editors/ChangedElsewhereNotice";
import { useDraft } from "../editors/useDraft";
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
  const fields = useDraft<FolderFields>(folderFields(first), now, {
    storedOf: () => now && folderFields(now),
    edited: editedFields,
  });
  // Opened with the folder, never closed.
  const { base, draft: form } = fields.held!;
  const [section, setSection] = useState("pre");
  const { error, pending: saving, run } = useAction();
  const [status, setStatus] = useState("");
  const canSave = !readOnly && fields.reconciliation !== "deleted";

  const change = (changed: Partial<FolderFields>) => {
    fields.edit((value) => ({ ...value, ...changed }));
    setStatus("");
  };

  const save = () => {
    if (!canSave || saving) return;
    setStatus("");
    const edited = editedFields(form, base);
    run(async () => {
      const saved = await useProjectStore.getState().update(projectId, (doc) => updateFolder(doc, first.id, edited));
      if (!saved) throw new Error(useProjectStore.getState().error ?? folderNotSaved);
      fields.update((now) => ({ ...now, base: edited }));
      setStatus("Saved");
    });
  };

  useAppEvent("save", () => {
    if (canSave) save();
  });

  return (
    <section className="settings" aria-label="Folder settings">
      <header className="settings-head">
        <h2>Folder settings</h2>
      </header>
      {error !== null && <p role="alert">{error}</p>}
      {readOnly && <p className="hint">{viewerHint}</p>}
      <ReconciliationNotice reconciliation={fields.reconciliation} onDiscard={fields.discard} />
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
      <SettingsActions status={status} disabled={!canSave || saving} onSave={save} />
    </section>
  );
}
