// The runner view's rules: the options it sends, and how it reads each finished request.
import type { RequestRun, RunOptions, RunSummary } from "../../lib/model";
import type { RequestEntry } from "../../lib/tree";

/** The iterations text as a count: leading digits in base 10; anything not above 0 gives 1. */
export function iterationsOf(text: string): number {
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) && value > 0 ? value : 1;
}

/** The delay text in milliseconds: leading digits in base 10, 0 when unreadable, never below 0. */
export function delayOf(text: string): number {
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) ? Math.max(0, value) : 0;
}

/** The ids to run: null (every request) when none is unticked, else the ticked ones in tree order. */
export function selectedIds(entries: readonly RequestEntry[], excluded: ReadonlySet<string>): string[] | null {
  if (!entries.some((entry) => excluded.has(entry.id))) return null;
  return entries.filter((entry) => !excluded.has(entry.id)).map((entry) => entry.id);
}

export interface RunnerForm {
  excluded: ReadonlySet<string>;
  iterations: string;
  delay: string;
  data: Record<string, string>[];
}

export function runOptions(entries: readonly RequestEntry[], form: RunnerForm): RunOptions {
  return {
    requestIds: selectedIds(entries, form.excluded),
    iterations: iterationsOf(form.iterations),
    data: form.data,
    delayMs: delayOf(form.delay),
  };
}

/** A data file's format by its name: ".json" in any letter case is JSON, anything else CSV. */
export function dataFormatOf(fileName: string): "json" | "csv" {
  return fileName.toLowerCase().endsWith(".json") ? "json" : "csv";
}

/** The iterations text after a data file of `rows` rows was read. */
export function iterationsForRows(rows: number): string {
  return String(Math.max(1, rows));
}

/** A request failed when it has an error, a script error or a failed test. */
export function isFailing(run: RequestRun): boolean {
  return run.error !== null || run.preScriptError !== null || run.testScriptError !== null || run.tests.some((test) => !test.passed);
}

export function outcomeText(run: RequestRun): string {
  if (run.response) return `${run.response.status} ${run.response.statusText}`;
  return `Error: ${run.error ?? "no response"}`;
}

/** The line of one finished request. */
export function resultLine(iteration: number, run: RequestRun): string {
  const passed = run.tests.filter((test) => test.passed).length;
  return [
    `Iteration ${iteration + 1}`,
    run.requestName,
    `${run.prepared.method} ${run.prepared.url}`,
    outcomeText(run),
    `${passed}/${run.tests.length} tests`,
  ].join(" · ");
}

export function summaryLine(summary: RunSummary): string {
  return (
    `${summary.totalRequests} requests, ${summary.failedRequests} failed · ` +
    `${summary.totalTests} tests, ${summary.failedTests} failed · ${summary.durationMs} ms`
  );
}
