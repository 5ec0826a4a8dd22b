// The schedule of a suite: a preset or a cron expression, with the upcoming runs the server
// computes for it and a warning when failure e-mails could pile up.
import { useEffect, useMemo, useState } from "react";
import * as commands from "../../lib/commands";
import type { Notify } from "../../lib/model";
import { countingResult, previewLine, SchedulePreviewer, type StoredPreview } from "./schedulePreview";
import {
  choose,
  customChoice,
  emailWarning,
  formatScheduleTime,
  isPreset,
  manualChoice,
  scheduleChoice,
  schedulePresets,
} from "./suiteRules";

export interface SchedulePickerProps {
  schedule: string | null;
  notify: Notify;
  onChange: (schedule: string | null) => void;
}

function useSchedulePreview(expression: string): StoredPreview | null {
  const [stored, setStored] = useState<StoredPreview | null>(null);
  const previewer = useMemo(() => new SchedulePreviewer(commands.previewSchedule, setStored), []);
  useEffect(() => () => previewer.dispose(), [previewer]);
  useEffect(() => previewer.change(expression), [previewer, expression]);
  return stored;
}

export function SchedulePicker({ schedule, notify, onChange }: SchedulePickerProps) {
  const [customMode, setCustomMode] = useState(() => !isPreset(schedule));
  const choice = scheduleChoice(schedule, customMode);
  const expression = (schedule ?? "").trim();
  const stored = useSchedulePreview(expression);
  const line = previewLine(choice === manualChoice, expression, stored);
  const warning = emailWarning(notify, countingResult(expression, stored));

  return (
    <div className="schedule-picker" role="group" aria-label="Schedule">
      <select
        aria-label="Schedule"
        value={choice}
        onChange={(event) => {
          const next = choose(event.target.value, schedule);
          setCustomMode(next.customMode);
          onChange(next.schedule);
        }}
      >
        {schedulePresets.map((preset) => (
          <option key={preset.value} value={preset.value}>
            {preset.label}
          </option>
        ))}
        <option value={customChoice}>Custom…</option>
      </select>
      {choice === customChoice && (
        <input
          className="schedule-custom"
          aria-label="Cron expression"
          placeholder="30 7 * * 1-5"
          spellCheck={false}
          value={schedule ?? ""}
          onChange={(event) => onChange(event.target.value)}
        />
      )}
      {line.kind === "manual" && <p className="schedule-hint">Runs only when someone clicks Run now.</p>}
      {line.kind === "format" && (
        <p className="schedule-hint">Five fields: minute hour day-of-month month day-of-week, e.g. 30 7 * * 1-5</p>
      )}
      {line.kind === "checking" && <p className="schedule-hint">Checking…</p>}
      {line.kind === "error" && (
        <p className="schedule-error" role="alert">
          {line.text}
        </p>
      )}
      {line.kind === "result" && (
        <div className="schedule-preview">
          <p>{`Next runs (${line.preview.timezone}):`}</p>
          <ul>
            {line.preview.next.map((time) => (
              <li key={time}>{formatScheduleTime(time, line.preview.timezone)}</li>
            ))}
          </ul>
        </div>
      )}
      {warning !== null && <p className="schedule-warning">{warning}</p>}
    </div>
  );
}
