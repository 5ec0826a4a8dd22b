import { useEffect, useState } from "react";
import * as commands from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import { Sheet } from "./Sheet";

export interface ExportSheetProps {
  projectId: string;
  onClose: () => void;
}

export function ExportSheet({ projectId, onClose }: ExportSheetProps) {
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    let live = true;
    commands.exportNative(projectId).then(
      (answer) => live && setText(answer),
      (failure: unknown) => live && setError(errorMessage(failure)),
    );
    // An answer that arrives after the sheet closed is dropped.
    return () => {
      live = false;
    };
  }, [projectId]);

  const copy = async () => {
    if (text === null) return;
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  return (
    <Sheet label="Export project" onClose={onClose}>
      <section className="export-sheet">
        <h2>Export project</h2>
        <p className="hint">
          The export includes the project's environments. Only variables marked secret are blanked, in the project and
          in every environment; tokens typed directly into Auth or headers are exported as-is. Current values are never
          exported.
        </p>
        {text === null && error === null && <p>Exporting…</p>}
        {error !== null && <p role="alert">{error}</p>}
        {text !== null && (
          <>
            <textarea aria-label="Exported JSON" rows={12} readOnly value={text} />
            <div>
              <button type="button" onClick={copy}>
                {copied ? "Copied" : "Copy to clipboard"}
              </button>
            </div>
          </>
        )}
        <div className="sheet-actions">
          <button type="button" className="primary" onClick={onClose}>
            Close
          </button>
        </div>
      </section>
    </Sheet>
  );
}
