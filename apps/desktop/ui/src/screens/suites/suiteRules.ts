// The suites view's rules: texts of a suite, the schedule choices, the e-mail estimate, the
// recipients and the input a save sends.
import type { Environment, Notify, SchedulePreview, Suite, SuiteInput, SuiteRunSummary, SuiteSummary } from "../../lib/model";
import type { RequestEntry } from "../../lib/tree";
import { delayOf, iterationsOf, selectedIds } from "../runner/runnerRules";

/** "1 request", "2 requests". */
export function countText(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

export const statusLabels: Record<SuiteRunSummary["status"], string> = {
  running: "Running",
  passed: "Passed",
  failed: "Failed",
  error: "Error",
  interrupted: "Interrupted",
};

export interface SchedulePreset {
  value: string;
  label: string;
  schedule: string | null;
}

export const manualChoice = "manual";
export const customChoice = "custom";

export const schedulePresets: SchedulePreset[] = [
  { value: manualChoice, label: "Manual only", schedule: null },
  { value: "*/5 * * * *", label: "Every 5 minutes", schedule: "*/5 * * * *" },
  { value: "*/15 * * * *", label: "Every 15 minutes", schedule: "*/15 * * * *" },
  { value: "0 * * * *", label: "Hourly", schedule: "0 * * * *" },
  { value: "0 8 * * *", label: "Daily at 08:00", schedule: "0 8 * * *" },
  { value: "0 8 * * 1-5", label: "Weekdays at 08:00", schedule: "0 8 * * 1-5" },
];

export const notifyPolicies: { value: Notify; label: string }[] = [
  { value: "everyFailure", label: "Every failed run (default)" },
  { value: "onChange", label: "Only when it starts failing and when it recovers" },
  { value: "always", label: "Every run" },
  { value: "never", label: "Never" },
];

export function isPreset(schedule: string | null): boolean {
  return schedulePresets.some((preset) => preset.schedule === schedule);
}

/** The choice shown: "custom" in custom mode or for a schedule no preset has, else the preset. */
export function scheduleChoice(schedule: string | null, customMode: boolean): string {
  if (customMode || !isPreset(schedule)) return customChoice;
  return schedule ?? manualChoice;
}

/** What choosing an option does: "Custom…" keeps the schedule, a preset sets its own. */
export function choose(value: string, schedule: string | null): { customMode: boolean; schedule: string | null } {
  if (value === customChoice) return { customMode: true, schedule };
  const preset = schedulePresets.find((p) => p.value === value);
  return { customMode: false, schedule: preset ? preset.schedule : schedule };
}

/**
 * A time as the schedule shows it: weekday, date and time of day, in the given zone and the web
 * view's own language; with `named`, the zone's short name follows. Without a zone (or with one
 * the web view does not know) it is the local time, always named so the reader knows which
 * clock is meant.
 */
export function formatScheduleTime(time: string, timeZone?: string, locale?: string, named = false): string {
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return time;
  const fields: Intl.DateTimeFormatOptions = {
    weekday: "short",
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  };
  if (timeZone !== undefined) {
    try {
      return new Intl.DateTimeFormat(locale, { ...fields, timeZone, ...(named ? { timeZoneName: "short" } : {}) }).format(date);
    } catch {
      // An unknown zone name: fall back to local time, named.
    }
  }
  return new Intl.DateTimeFormat(locale, { ...fields, timeZoneName: "short" }).format(date);
}

/**
 * The suite's schedule as the list shows it; the next run in `timeZone` (the zone the server's
 * schedule preview names, so both show the same clock) when known, else in local time, named
 * either way.
 */
export function scheduleText(
  suite: Pick<SuiteSummary, "schedule" | "enabled" | "nextRunAt">,
  locale?: string,
  timeZone?: string,
): string {
  if (suite.schedule === null) return "Manual only";
  if (!suite.enabled) return "Paused";
  if (suite.nextRunAt === null) return "No upcoming run";
  return `Next run ${formatScheduleTime(suite.nextRunAt, timeZone, locale, true)}`;
}

export function environmentText(environmentId: string | null, environments: Pick<Environment, "id" | "name">[]): string {
  if (environmentId === null) return "No environment";
  return environments.find((environment) => environment.id === environmentId)?.name ?? "Unknown environment";
}

export function requestText(suite: Pick<SuiteSummary, "requestIds" | "iterations">): string {
  const requests = suite.requestIds === null ? "All requests" : countText(suite.requestIds.length, "request");
  return `${requests} · ${countText(suite.iterations, "iteration")}`;
}

/** Up to how many e-mails a day the upcoming times allow; null without two distinct times. */
export function emailsPerDay(next: string[]): number | null {
  let smallest = Infinity;
  for (let i = 1; i < next.length; i++) {
    const gap = (Date.parse(next[i]!) - Date.parse(next[i - 1]!)) / 60_000;
    if (gap > 0 && gap < smallest) smallest = gap;
  }
  return Number.isFinite(smallest) ? Math.floor(1440 / smallest) : null;
}

export function emailWarning(notify: Notify, preview: SchedulePreview | null): string | null {
  if (notify !== "everyFailure" || preview === null) return null;
  const perDay = emailsPerDay(preview.next);
  if (perDay === null || perDay <= 24) return null;
  return `Up to ${perDay} emails a day while it keeps failing — consider 'Only when it starts failing and when it recovers'`;
}

/** One address per piece between line breaks, commas and semicolons; blanks dropped. */
export function parseRecipients(text: string): string[] {
  return text
    .split(/[\r\n,;]/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

export interface SuiteForm {
  name: string;
  environmentId: string | null;
  excluded: ReadonlySet<string>;
  iterations: string;
  delay: string;
  data: Record<string, string>[];
  enabled: boolean;
  schedule: string | null;
  recipients: string[];
  notify: Notify;
}

/** The editor's fields for a suite, or for a new one. */
export function suiteForm(suite: Suite | null, entries: readonly RequestEntry[]): SuiteForm {
  if (suite === null) {
    return {
      name: "",
      environmentId: null,
      excluded: new Set(),
      iterations: "1",
      delay: "0",
      data: [],
      enabled: true,
      schedule: null,
      recipients: [],
      notify: "everyFailure",
    };
  }
  const included = suite.requestIds === null ? null : new Set(suite.requestIds);
  return {
    name: suite.name,
    environmentId: suite.environmentId,
    excluded: new Set(included === null ? [] : entries.filter((entry) => !included.has(entry.id)).map((entry) => entry.id)),
    iterations: String(suite.iterations),
    delay: String(suite.delayMs),
    data: suite.data,
    enabled: suite.enabled,
    schedule: suite.schedule,
    recipients: suite.recipients,
    notify: suite.notify,
  };
}

export function suiteInput(entries: readonly RequestEntry[], form: SuiteForm): SuiteInput {
  return {
    name: form.name.trim(),
    environmentId: form.environmentId,
    requestIds: selectedIds(entries, form.excluded),
    iterations: iterationsOf(form.iterations),
    data: form.data,
    delayMs: delayOf(form.delay),
    schedule: form.schedule,
    enabled: form.enabled,
    recipients: form.recipients,
    notify: form.notify,
  };
}
