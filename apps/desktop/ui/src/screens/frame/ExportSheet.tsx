import { useState } from "react";
import * as commands from "../../lib/commands";
import { useAction, useLatestAnswer } from "../../lib/useAction";
import { Sheet } from "./Sheet";

export interface ExportSheetProps {
  projectId: string;
  onClose: () => void;
}

export function ExportSheet({ projectId, onClose }: ExportSheetProps) {
  const [text, setText] = useState<string | null>(null);
  const { error, setError, run } = useAction();
  const [copied, setCopied] = useState(false);

  // An answer that arrives after the sheet closed is dropped.
  useLatestAnswer(() => commands.exportNative(projectId), [projectId], setText, setError);

  const copy = (exported: string) =>
    run(async () => {
      await navigator.clipboard.writeText(exported);
      setCopied(true);
    });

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
              <button type="button" onClick={() => copy(text)}>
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
