// The schedule preview: asked 300 ms after the last change of the expression, and only the answer
// to the latest expression is kept, however the answers arrive.
import { errorMessage } from "../../lib/errors";
import type { SchedulePreview } from "../../lib/model";

export type StoredPreview = { expression: string; result: SchedulePreview } | { expression: string; error: string };

export const previewDelayMs = 300;

export class SchedulePreviewer {
  private number = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly ask: (expression: string) => Promise<SchedulePreview>,
    private readonly store: (preview: StoredPreview) => void,
    private readonly delayMs = previewDelayMs,
  ) {}

  /** The expression changed (already trimmed). */
  change(expression: string): void {
    const number = ++this.number;
    clearTimeout(this.timer);
    if (expression === "") return;
    this.timer = setTimeout(() => {
      this.ask(expression).then(
        (result) => number === this.number && this.store({ expression, result }),
        (error: unknown) => number === this.number && this.store({ expression, error: errorMessage(error) }),
      );
    }, this.delayMs);
  }

  /** No call goes out and no answer is kept after this. */
  dispose(): void {
    this.number++;
    clearTimeout(this.timer);
  }
}

export type PreviewLine =
  | { kind: "manual" }
  | { kind: "format" }
  | { kind: "checking" }
  | { kind: "error"; text: string }
  | { kind: "result"; preview: SchedulePreview };

/** What the line below the schedule choice shows. */
export function previewLine(manual: boolean, expression: string, stored: StoredPreview | null): PreviewLine {
  if (manual) return { kind: "manual" };
  if (expression === "") return { kind: "format" };
  if (stored === null || stored.expression !== expression) return { kind: "checking" };
  return "error" in stored ? { kind: "error", text: stored.error } : { kind: "result", preview: stored.result };
}

/** The stored preview's result while it still belongs to the expression shown. */
export function countingResult(expression: string, stored: StoredPreview | null): SchedulePreview | null {
  return stored !== null && stored.expression === expression && "result" in stored ? stored.result : null;
}
