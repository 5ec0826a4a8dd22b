import { type FormEvent, useEffect, useRef, useState } from "react";
import * as commands from "../../lib/commands";
import type { RequestRun } from "../../lib/model";
import { useAction } from "../../lib/useAction";

export interface SaveExampleFormProps {
  projectId: string;
  requestId: string;
  run: RequestRun;
  onSaved: () => void;
  readOnly: boolean;
}

/** "Save as example": names the response and stores it with the request. */
export function SaveExampleForm({ projectId, requestId, run, onSaved, readOnly }: SaveExampleFormProps) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const { error, setError, pending: saving, run: runAction } = useAction();
  const [masked, setMasked] = useState<string[]>([]);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (open) field.current?.focus();
  }, [open]);

  if (readOnly || !run.response) return null;
  const response = run.response;

  const start = () => {
    setName(`${response.status} ${response.statusText}`.trim());
    setError(null);
    setOpen(true);
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    runAction(async () => {
      const answer = await commands.saveExample(projectId, requestId, name.trim(), run);
      setOpen(false);
      setMasked(answer.maskedPaths);
      onSaved();
    });
  };

  if (!open) {
    return (
      <span className="save-example">
        <button type="button" className="save-example-button" onClick={start}>
          Save as example
        </button>
        {masked.length > 0 && <span className="md-muted">Masked before saving: {masked.join(", ")}</span>}
      </span>
    );
  }
  return (
    <form className="save-example-form" aria-label="Save as example" onSubmit={submit}>
      <label>
        Example name{" "}
        <input ref={field} value={name} spellCheck={false} onChange={(event) => setName(event.target.value)} />
      </label>
      <button type="submit" className="primary" disabled={saving}>
        {saving ? "Saving…" : "Save"}
      </button>
      <button type="button" disabled={saving} onClick={() => setOpen(false)}>
        Cancel
      </button>
      {error !== null && <span role="alert">{error}</span>}
    </form>
  );
}
