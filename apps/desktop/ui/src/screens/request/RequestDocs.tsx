import { useState } from "react";
import type { Example } from "../../lib/model";
import { statusClass } from "../../lib/response";
import { MarkdownEditor } from "../editors/MarkdownEditor";
import { OpenDocsButton } from "../editors/OpenDocsButton";
import { ConfirmButton } from "../variables/ConfirmButton";

export interface ExamplesListProps {
  examples: Example[];
  readOnly: boolean;
  onDelete: (exampleId: string) => void;
}

const savedAtFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

function savedAtText(savedAt: string): string {
  const date = new Date(savedAt);
  return Number.isNaN(date.getTime()) ? savedAt : savedAtFormat.format(date);
}

/** The request's saved examples; one at a time shows its body. */
export function ExamplesList({ examples, readOnly, onDelete }: ExamplesListProps) {
  const [expanded, setExpanded] = useState<string | null>(null);
  return (
    <section className="examples-section" aria-label="Examples">
      <h3>Examples</h3>
      {examples.length === 0 ? (
        <p className="examples-empty">No examples yet. Send the request and use “Save as example”.</p>
      ) : (
        <ul className="examples">
          {examples.map((example) => {
            const open = expanded === example.id;
            return (
              <li key={example.id} className="example">
                <div className="example-head">
                  <span className="example-status" data-status-class={statusClass(example.status)}>
                    {example.status}
                  </span>
                  <button type="button" className="example-name" aria-expanded={open} onClick={() => setExpanded(open ? null : example.id)}>
                    {example.name}
                  </button>
                  <time className="example-date" dateTime={example.savedAt}>
                    {savedAtText(example.savedAt)}
                  </time>
                  {!readOnly && (
                    <ConfirmButton
                      label={`Delete example ${example.name}`}
                      confirmLabel={`Confirm delete of example ${example.name}`}
                      onConfirm={() => onDelete(example.id)}
                    />
                  )}
                </div>
                {open && <pre className="example-body">{example.body}</pre>}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

export interface RequestDocsProps {
  projectId: string;
  requestId: string;
  description: string;
  onDescription: (description: string) => void;
  examples: Example[];
  readOnly: boolean;
  shared: boolean;
  signedIn: boolean;
  /** Without it the examples cannot be deleted. */
  onDeleteExample?: (exampleId: string) => void;
}

/** The Docs section: the description in Markdown and the saved examples. */
export function RequestDocs(props: RequestDocsProps) {
  const { projectId, requestId, description, onDescription, examples, readOnly, shared, signedIn, onDeleteExample } = props;
  return (
    <section className="request-docs" aria-label="Documentation">
      <div className="request-docs-head">
        <OpenDocsButton projectId={projectId} requestId={requestId} shared={shared} signedIn={signedIn} />
      </div>
      <MarkdownEditor label="Request description" value={description} readOnly={readOnly} onChange={onDescription} />
      <ExamplesList examples={examples} readOnly={readOnly || !onDeleteExample} onDelete={(id) => onDeleteExample?.(id)} />
    </section>
  );
}
