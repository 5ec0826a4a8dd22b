import { type FormEvent, useState } from "react";
import { useAction } from "../../lib/useAction";
import { useProjectStore } from "../../stores/projects";
import { Sheet } from "./Sheet";

export interface NameSheetProps {
  title: string;
  fieldLabel: string;
  /** Shown when the action answers false and the project store holds no error. */
  fallbackError: string;
  submitLabel: string;
  initialName: string;
  /** Given the trimmed name; true closes the sheet. */
  onSubmit: (name: string) => Promise<boolean>;
  onClose: () => void;
}

export function NameSheet({ title, fieldLabel, fallbackError, submitLabel, initialName, onSubmit, onClose }: NameSheetProps) {
  const [name, setName] = useState(initialName);
  const { error, pending: submitting, run } = useAction();
  const trimmed = name.trim();

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (submitting || trimmed === "") return;
    run(async () => {
      if (!(await onSubmit(trimmed))) throw new Error(useProjectStore.getState().error ?? fallbackError);
      onClose();
    });
  };

  return (
    <Sheet label={title} onClose={onClose}>
      <form onSubmit={submit}>
        <h2>{title}</h2>
        <label className="field">
          <span>Name</span>
          <input
            aria-label={fieldLabel}
            autoFocus
            value={name}
            onChange={(event) => setName(event.target.value)}
          />
        </label>
        <p role="alert">{error}</p>
        <div className="sheet-actions">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={submitting || trimmed === ""}>
            {submitLabel}
          </button>
        </div>
      </form>
    </Sheet>
  );
}
