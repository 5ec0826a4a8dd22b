import { useState } from "react";
import * as commands from "../../lib/commands";
import type { RequestItem } from "../../lib/model";
import { useAction, useLatestAnswer } from "../../lib/useAction";
import { Segmented } from "../editors/Segmented";

type SnippetLanguage = "curl" | "php";

const languages: { value: SnippetLanguage; label: string }[] = [
  { value: "curl", label: "cURL" },
  { value: "php", label: "PHP" },
];

export interface SnippetPanelProps {
  projectId: string;
  requestId: string;
  environmentId: string | null;
  draft: RequestItem;
  onClose: () => void;
}

/** The request as a curl or PHP snippet, rebuilt on every change of the draft. */
export function SnippetPanel({ projectId, requestId, environmentId, draft, onClose }: SnippetPanelProps) {
  const [language, setLanguage] = useState<SnippetLanguage>("curl");
  const [snippet, setSnippet] = useState<string | null>(null);
  const { error, setError, run } = useAction();
  const [copied, setCopied] = useState(false);

  useLatestAnswer(
    () => commands.requestSnippet(projectId, requestId, environmentId, draft, language),
    [projectId, requestId, environmentId, draft, language],
    (text) => {
      setSnippet(text);
      setError(null);
    },
    setError,
  );

  const switchLanguage = (next: SnippetLanguage) => {
    setLanguage(next);
    setSnippet(null);
    setError(null);
    setCopied(false);
  };

  const copy = (text: string) =>
    run(async () => {
      await navigator.clipboard.writeText(text);
      setCopied(true);
    });

  return (
    <aside className="snippet-panel" aria-label="Code snippet">
      <header className="snippet-panel-header">
        <h2>Code</h2>
        <button type="button" className="icon-button" aria-label="Close code panel" onClick={onClose}>
          ×
        </button>
      </header>
      <Segmented legend="Language" name="snippet-language" options={languages} value={language} onChange={switchLanguage} />
      <p className="hint">
        Variables come from the active environment. Secret variables stay as <code>{"{{name}}"}</code>, and pre-request scripts are
        not run.
      </p>
      {error !== null && <p role="alert">{error}</p>}
      {snippet === null && error === null && <p className="snippet-pending">Generating…</p>}
      {snippet !== null && (
        <>
          <textarea className="snippet-text" aria-label="Snippet" readOnly wrap="soft" spellCheck={false} value={snippet} />
          <div className="snippet-actions">
            <button type="button" onClick={() => copy(snippet)}>
              {copied ? "Copied" : "Copy to clipboard"}
            </button>
          </div>
        </>
      )}
    </aside>
  );
}
