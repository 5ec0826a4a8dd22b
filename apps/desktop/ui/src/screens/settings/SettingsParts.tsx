import type { ReactNode } from "react";
import type { Auth, Scripts } from "../../lib/model";
import { CodeEditor } from "../editors/CodeEditor";
import { MarkdownEditor } from "../editors/MarkdownEditor";
import { saveTitle } from "../editors/saveTitle";
import { TabStrip } from "../editors/TabStrip";
import { AuthEditor } from "../variables/AuthEditor";

export const viewerHint = "You’re a viewer in this workspace.";

export interface SettingsFlags {
  readOnly: boolean;
  shared: boolean;
  signedIn: boolean;
}

export interface ScriptSectionsProps {
  label: string;
  sections: { id: string; label: string }[];
  selected: string;
  onSelect: (id: string) => void;
  scripts: Scripts;
  readOnly: boolean;
  onChange: (scripts: Scripts) => void;
  /** What the "variables" section shows, when the page has one. */
  children?: ReactNode;
}

/** The sectioned lower half of a settings page: variables (project only) and the two scripts. */
export function ScriptSections({ label, sections, selected, onSelect, scripts, readOnly, onChange, children }: ScriptSectionsProps) {
  return (
    <div className="settings-sections">
      <TabStrip label={label} tabs={sections} selected={selected} onSelect={onSelect}>
        {selected === "variables" && children}
        {selected === "pre" && (
          <CodeEditor
            label="Pre-request script"
            language="javascript"
            height="200px"
            value={scripts.preRequest}
            readOnly={readOnly}
            onChange={(preRequest) => onChange({ ...scripts, preRequest })}
          />
        )}
        {selected === "post" && (
          <CodeEditor
            label="Post-response script"
            language="javascript"
            height="200px"
            value={scripts.test}
            readOnly={readOnly}
            onChange={(test) => onChange({ ...scripts, test })}
          />
        )}
      </TabStrip>
    </div>
  );
}

export interface OwnFieldsProps {
  form: { name: string; description: string; auth: Auth };
  change: (fields: { name?: string; description?: string; auth?: Auth }) => void;
  readOnly: boolean;
  descriptionLabel: string;
  authLabel: string;
  allowInherit: boolean;
}

/** The name, description and auth fields both settings pages start with. */
export function OwnFields({ form, change, readOnly, descriptionLabel, authLabel, allowInherit }: OwnFieldsProps) {
  return (
    <>
      <label className="field">
        <span>Name</span>
        <input aria-label="Name" value={form.name} readOnly={readOnly} onChange={(event) => change({ name: event.target.value })} />
      </label>
      <div className="field">
        <span>Description</span>
        <MarkdownEditor label={descriptionLabel} value={form.description} readOnly={readOnly} onChange={(description) => change({ description })} />
      </div>
      <div className="field">
        <span>{authLabel}</span>
        <AuthEditor auth={form.auth} allowInherit={allowInherit} readOnly={readOnly} onChange={(auth) => change({ auth })} />
      </div>
    </>
  );
}

/** The status text and the "Save settings" button. */
export function SettingsActions({ status, disabled, onSave }: { status: string; disabled: boolean; onSave: () => void }) {
  return (
    <footer className="settings-actions">
      <span className="settings-status" role="status">
        {status}
      </span>
      <button type="button" className="primary" title={saveTitle()} disabled={disabled} onClick={onSave}>
        Save settings
      </button>
    </footer>
  );
}
