import type { ReactNode } from "react";
import type { Scripts } from "../../lib/model";
import { CodeEditor } from "../editors/CodeEditor";
import { TabStrip } from "../editors/TabStrip";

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
