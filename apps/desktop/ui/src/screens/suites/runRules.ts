// How the run history and the run view read a suite run.
import type { RunSummary, StoredResult, SuiteRunSummary } from "../../lib/model";
import { isFailing } from "../runner/runnerRules";
import { countText } from "./suiteRules";

export function triggerText(trigger: SuiteRunSummary["trigger"]): string {
  return trigger === "schedule" ? "Scheduled" : "Manual";
}

/** Below 10 s in milliseconds, from there in whole seconds. */
export function durationText(ms: number): string {
  return ms < 10_000 ? `${ms} ms` : `${Math.round(ms / 1000)} s`;
}

/** From the summary when there is one; else the time from start to finish, none while running. */
export function runDuration(run: Pick<SuiteRunSummary, "summary" | "startedAt" | "finishedAt">): string {
  if (run.summary) return durationText(run.summary.durationMs);
  if (run.finishedAt === null) return "";
  const ms = Date.parse(run.finishedAt) - Date.parse(run.startedAt);
  return Number.isFinite(ms) ? durationText(ms) : "";
}

export function totalsText(summary: RunSummary | null): string {
  if (!summary) return "";
  return (
    `${countText(summary.totalRequests, "request")}, ${summary.failedRequests} failed · ` +
    `${countText(summary.totalTests, "test")}, ${summary.failedTests} failed`
  );
}

export function notificationText(run: Pick<SuiteRunSummary, "notification" | "notificationError">): string {
  switch (run.notification) {
    case "sent":
      return "Email sent";
    case "failed":
      return run.notificationError ? `Email failed: ${run.notificationError}` : "Email failed";
    case "disabled":
      return "Email off (server not configured)";
    case "throttled":
      return "Daily email limit reached";
    default:
      return "";
  }
}

/** In the web view's own zone and language. */
export function startTimeText(time: string, locale?: string): string {
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? time : date.toLocaleString(locale);
}

/** The same in the language's short date and time of day, for the run history's column. */
export function shortStartTimeText(time: string, locale?: string): string {
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? time : date.toLocaleString(locale, { dateStyle: "short", timeStyle: "short" });
}

/** The result shown: the chosen one; until a choice, the first failing one, else the first. */
export function shownResult(results: StoredResult[], chosen: number | null): number | null {
  if (chosen !== null && chosen < results.length) return chosen;
  if (results.length === 0) return null;
  const failing = results.findIndex((result) => isFailing(result.run));
  return failing === -1 ? 0 : failing;
}
