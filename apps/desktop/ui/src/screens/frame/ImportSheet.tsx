import { type DragEvent, type FormEvent, useState } from "react";
import * as commands from "../../lib/commands";
import type { Project } from "../../lib/model";
import { useAction } from "../../lib/useAction";
import { UploadIcon } from "./icons";
import { Sheet } from "./Sheet";

type ImportFormat = "postman" | "native";

export interface ImportSheetProps {
  /** Given the stored project; called even when the sheet was closed meanwhile. */
  onImported: (project: Project) => void;
  onCancel: () => void;
}

export function ImportSheet({ onImported, onCancel }: ImportSheetProps) {
  const [format, setFormat] = useState<ImportFormat>("postman");
  const [text, setText] = useState("");
  const { error, pending: importing, run } = useAction();
  const [dragOver, setDragOver] = useState(false);

  const readFile = (file: File | undefined) => {
    if (!file) return;
    run(async () => setText(await file.text()));
  };

  const onDrop = (event: DragEvent<HTMLLabelElement>) => {
    event.preventDefault();
    setDragOver(false);
    readFile(event.dataTransfer.files[0]);
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (importing || text.trim() === "") return;
    run(async (live) => {
      const project = await (format === "postman" ? commands.importPostman(text) : commands.importNative(text));
      onImported(project);
      if (live()) onCancel();
    });
  };

  return (
    <Sheet label="Import project" onClose={onCancel}>
      <form className="import-form" aria-label="Import project" onSubmit={submit}>
        <h2>Import</h2>
        <div className="segmented" role="radiogroup" aria-label="Format">
          {(
            [
              ["postman", "Postman v2.1"],
              ["native", "Quorvane export"],
            ] as const
          ).map(([value, label]) => (
            <label key={value} data-checked={format === value || undefined}>
              <input
                type="radio"
                name="import-format"
                value={value}
                checked={format === value}
                onChange={() => setFormat(value)}
              />
              <span>{label}</span>
            </label>
          ))}
        </div>
        <label
          className="import-drop"
          data-over={dragOver || undefined}
          onDragOver={(event) => {
            event.preventDefault();
            setDragOver(true);
          }}
          onDragLeave={() => setDragOver(false)}
          onDrop={onDrop}
        >
          <UploadIcon size={20} />
          <span>
            Drop a .json file here, or <span className="import-choose">choose a file…</span>
          </span>
          <input
            className="visually-hidden"
            type="file"
            aria-label="Import file"
            accept=".json,application/json"
            onChange={(event) => {
              readFile(event.target.files?.[0]);
              event.target.value = "";
            }}
          />
        </label>
        <label className="field">
          <span>Or paste JSON</span>
          <textarea aria-label="Import JSON" rows={6} value={text} onChange={(event) => setText(event.target.value)} />
        </label>
        <p className="hint import-note">A project that already exists is imported as a copy with new ids.</p>
        <p role="alert">{error}</p>
        <div className="sheet-actions">
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={importing || text.trim() === ""}>
            Import
          </button>
        </div>
      </form>
    </Sheet>
  );
}
