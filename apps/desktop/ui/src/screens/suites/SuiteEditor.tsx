// Creating and changing a suite: requests, environment, iterations, delay, data rows, schedule,
// e-mail settings. Saving hands a SuiteInput to the view; the editor stays open with the input.
import { type ChangeEvent, type FormEvent, useMemo, useState } from "react";
import { useAppEvent } from "../../lib/appEvents";
import type { Environment, Project, Suite, SuiteInput } from "../../lib/model";
import { byPlatform } from "../../lib/platform";
import { listRequests, requestLabel } from "../../lib/tree";
import { useAction } from "../../lib/useAction";
import { loadDataFile } from "../runner/dataFile";
import { iterationsForRows } from "../runner/runnerRules";
import { SchedulePicker } from "./SchedulePicker";
import { SuiteEmailSettings } from "./SuiteEmailSettings";
import { type SuiteForm, suiteForm, suiteInput } from "./suiteRules";

export interface SuiteEditorProps {
  project: Project;
  environments: Environment[];
  /** The suite being edited; null for a new one. */
  suite: Suite | null;
  /** Saves and answers the stored suite; a rejection is shown in the editor. */
  onSave: (input: SuiteInput) => Promise<unknown>;
  onClose: () => void;
}

export function SuiteEditor({ project, environments, suite, onSave, onClose }: SuiteEditorProps) {
  const entries = useMemo(() => listRequests(project), [project]);
  const [form, setForm] = useState<SuiteForm>(() => suiteForm(suite, entries));
  const dataFile = useAction();
  const saving = useAction();
  const [status, setStatus] = useState<string | null>(null);
  const update = (change: Partial<SuiteForm>) => setForm((old) => ({ ...old, ...change }));
  const ticked = entries.filter((entry) => !form.excluded.has(entry.id)).length;
  const canSave = !saving.pending && form.name.trim() !== "" && ticked > 0;
  const title = suite ? "Edit suite" : "New suite";
  const unknownEnvironment = form.environmentId !== null && !environments.some((e) => e.id === form.environmentId);

  const save = () => {
    if (!canSave) return;
    setStatus(null);
    saving.run(async () => {
      await onSave(suiteInput(entries, form));
      setStatus("Saved");
    });
  };
  useAppEvent("save", save);

  const toggle = (id: string, on: boolean) =>
    setForm((old) => {
      const excluded = new Set(old.excluded);
      if (on) excluded.delete(id);
      else excluded.add(id);
      return { ...old, excluded };
    });

  const chooseData = (event: ChangeEvent<HTMLInputElement>) => {
    dataFile.setError(null);
    const file = event.target.files?.[0];
    if (!file) return;
    dataFile.run(async () => {
      const rows = await loadDataFile(file).catch((error: unknown) => {
        update({ data: [] });
        throw error;
      });
      update({ data: rows, iterations: iterationsForRows(rows.length) });
    });
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    save();
  };

  return (
    <form className="suite-editor" aria-label={title} onSubmit={submit} onChange={() => setStatus(null)}>
      <h2>{title}</h2>
      <label className="field">
        <span>Name</span>
        <input value={form.name} onChange={(event) => update({ name: event.target.value })} />
      </label>
      <label className="field">
        <span>Environment</span>
        <select
          value={form.environmentId ?? ""}
          onChange={(event) => update({ environmentId: event.target.value === "" ? null : event.target.value })}
        >
          <option value="">No environment</option>
          {unknownEnvironment && <option value={form.environmentId ?? ""}>Unknown environment</option>}
          {environments.map((environment) => (
            <option key={environment.id} value={environment.id}>
              {environment.name}
            </option>
          ))}
        </select>
      </label>
      <fieldset className="suite-requests">
        <legend>Requests</legend>
        {entries.map((entry) => (
          <label key={entry.id} className="suite-request">
            <input type="checkbox" checked={!form.excluded.has(entry.id)} onChange={(event) => toggle(entry.id, event.target.checked)} />
            <span>{requestLabel(entry)}</span>
          </label>
        ))}
      </fieldset>
      <div className="suite-options">
        <label className="field">
          <span>Iterations</span>
          <input inputMode="numeric" value={form.iterations} onChange={(event) => update({ iterations: event.target.value })} />
        </label>
        <label className="field">
          <span>Delay (ms)</span>
          <input inputMode="numeric" value={form.delay} onChange={(event) => update({ delay: event.target.value })} />
        </label>
        <label className="field">
          <span>Data file</span>
          <input type="file" accept=".csv,.json" onChange={chooseData} />
        </label>
        {form.data.length > 0 && (
          <p className="suite-data-count">
            {form.data.length} data rows{" "}
            <button type="button" onClick={() => update({ data: [] })}>
              Remove data
            </button>
          </p>
        )}
        {dataFile.error !== null && <p role="alert">{dataFile.error}</p>}
      </div>
      <p className="hint">Data files are visible to every member — don't put secrets in them.</p>
      <div className="field">
        <span>Schedule</span>
        <SchedulePicker schedule={form.schedule} notify={form.notify} onChange={(schedule) => {
          update({ schedule });
          setStatus(null);
        }} />
      </div>
      <label className="suite-enabled">
        <input type="checkbox" checked={form.enabled} onChange={(event) => update({ enabled: event.target.checked })} />
        <span>Enabled</span>
      </label>
      <SuiteEmailSettings
        key={suite?.id ?? "new"}
        suiteId={suite?.id ?? null}
        recipients={form.recipients}
        notify={form.notify}
        onRecipients={(recipients) => update({ recipients })}
        onNotify={(notify) => update({ notify })}
      />
      {saving.error !== null && <p role="alert">{saving.error}</p>}
      <p role="status">{status}</p>
      <div className="suite-editor-actions">
        <button type="submit" className="primary" title={`Save (${byPlatform("⌘S", "Ctrl+S")})`} disabled={!canSave}>
          Save
        </button>
        <button type="button" onClick={onClose}>
          Close
        </button>
      </div>
    </form>
  );
}
