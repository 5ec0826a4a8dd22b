import { useEffect, useRef, useState } from "react";
import * as commands from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { RequestItem } from "../../lib/model";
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
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const calls = useRef(0);

  useEffect(() => {
    // Only the answer to the latest call counts.
    const call = ++calls.current;
    commands.requestSnippet(projectId, requestId, environmentId, draft, language).then(
      (text) => {
        if (call !== calls.current) return;
        setSnippet(text);
        setError(null);
      },
      (failure: unknown) => {
        if (call === calls.current) setError(errorMessage(failure));
      },
    );
  }, [projectId, requestId, environmentId, draft, language]);

  const switchLanguage = (next: SnippetLanguage) => {
    setLanguage(next);
    setSnippet(null);
    setError(null);
    setCopied(false);
  };

  const copy = async () => {
    if (snippet === null) return;
    try {
      await navigator.clipboard.writeText(snippet);
      setCopied(true);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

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
            <button type="button" onClick={() => void copy()}>
              {copied ? "Copied" : "Copy to clipboard"}
            </button>
          </div>
        </>
      )}
    </aside>
  );
}
