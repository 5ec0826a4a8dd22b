import { beautifyBody, bodyStatus, checkBody, lintSource } from "../../lib/body";
import { openFileDialog } from "../../lib/dialogs";
import type { Body, RawLanguage } from "../../lib/model";
import { useLayoutStore } from "../../stores/layout";
import { CodeEditor } from "../editors/CodeEditor";
import { Segmented } from "../editors/Segmented";
import { KeyValueTable } from "../variables/KeyValueTable";
import { type BodyMode, bodyModes, rawLanguages, switchBodyMode } from "./requestRules";

export interface BodyEditorProps {
  body: Body;
  onChange: (body: Body) => void;
  readOnly: boolean;
}

const editorLanguage: Partial<Record<RawLanguage, string>> = { json: "json", javascript: "javascript" };

function RawBody({ body, onChange, readOnly }: { body: Extract<Body, { mode: "raw" }>; onChange: (body: Body) => void; readOnly: boolean }) {
  const indent = useLayoutStore((state) => state.indent);
  const { content, language } = body;
  const checked = language !== "text";
  const status = checked ? bodyStatus(language, content) : null;
  const canBeautify = !readOnly && content.trim() !== "" && checkBody(language, content) === undefined;
  return (
    <div className="raw-body">
      <div className="raw-body-toolbar">
        <select
          aria-label="Raw language"
          value={language}
          disabled={readOnly}
          onChange={(event) => onChange({ ...body, language: event.target.value as RawLanguage })}
        >
          {rawLanguages.map((value) => (
            <option key={value} value={value}>
              {value}
            </option>
          ))}
        </select>
        {checked && (
          <button type="button" disabled={!canBeautify} onClick={() => onChange({ ...body, content: beautifyBody(language, content, indent) })}>
            Beautify
          </button>
        )}
        {status && (
          <span role="status" className="json-status" data-valid={status.valid}>
            {status.text}
          </span>
        )}
      </div>
      <CodeEditor
        label="Raw body"
        fill
        language={editorLanguage[language]}
        lint={lintSource(language)}
        readOnly={readOnly}
        value={content}
        onChange={(text) => onChange({ ...body, content: text })}
      />
    </div>
  );
}

/** The body of the request: its mode, then the raw text or the form fields. */
export function BodyEditor({ body, onChange, readOnly }: BodyEditorProps) {
  return (
    <div className="body-editor">
      <Segmented<BodyMode>
        legend="Body mode"
        name="body-mode"
        className="body-modes"
        options={bodyModes.map(({ mode, label }) => ({ value: mode, label }))}
        value={body.mode}
        disabled={readOnly}
        onChange={(mode) => onChange(switchBodyMode(body, mode))}
      />
      {body.mode === "none" && <p className="hint body-none">This request has no body.</p>}
      {body.mode === "raw" && <RawBody body={body} onChange={onChange} readOnly={readOnly} />}
      {body.mode === "urlEncoded" && (
        <KeyValueTable label="Field" rows={body.fields} readOnly={readOnly} onChange={(fields) => onChange({ ...body, fields })} />
      )}
      {body.mode === "formData" && (
        <KeyValueTable
          label="Field"
          rows={body.fields}
          readOnly={readOnly}
          chooseFile={() => openFileDialog().catch(() => null)}
          onChange={(fields) => onChange({ ...body, fields })}
        />
      )}
    </div>
  );
}
