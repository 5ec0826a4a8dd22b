import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SchedulePreview } from "../../lib/model";
import { deferred } from "../../test/fakeShell";
import { previewLine, SchedulePreviewer, type StoredPreview } from "./schedulePreview";

describe("the schedule preview", () => {
  let asked: { expression: string; answer: ReturnType<typeof deferred<SchedulePreview>> }[];
  let stored: StoredPreview[];
  let previewer: SchedulePreviewer;
  const preview = (timezone: string): SchedulePreview => ({ timezone, next: [] });
  const flush = () => vi.advanceTimersByTimeAsync(0);

  beforeEach(() => {
    vi.useFakeTimers();
    asked = [];
    stored = [];
    previewer = new SchedulePreviewer(
      (expression) => {
        const answer = deferred<SchedulePreview>();
        asked.push({ expression, answer });
        return answer.promise;
      },
      (entry) => stored.push(entry),
    );
  });
  afterEach(() => vi.useRealTimers());

  it("asks once, 300 ms after the last of quick changes", async () => {
    for (const expression of ["3", "30", "30 7", "30 7 * * 1-5"]) {
      previewer.change(expression);
      await vi.advanceTimersByTimeAsync(120);
    }
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(179);
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked.map((a) => a.expression)).toEqual(["30 7 * * 1-5"]);
  });

  it("never keeps a slow answer for an older expression", async () => {
    previewer.change("0 * * * *");
    await vi.advanceTimersByTimeAsync(300);
    previewer.change("*/5 * * * *");
    await vi.advanceTimersByTimeAsync(300);
    asked[1]!.answer.resolve(preview("new"));
    await flush();
    asked[0]!.answer.resolve(preview("old"));
    await flush();
    expect(stored).toEqual([{ expression: "*/5 * * * *", result: preview("new") }]);
  });

  it("keeps a refusal as its text, and asks nothing for an empty expression", async () => {
    previewer.change("61 * * * *");
    await vi.advanceTimersByTimeAsync(300);
    asked[0]!.answer.reject({ code: "invalidSchedule", message: "minute out of range" });
    await flush();
    previewer.change("");
    await vi.advanceTimersByTimeAsync(1000);
    expect(asked).toHaveLength(1);
    expect(stored).toEqual([{ expression: "61 * * * *", error: "minute out of range" }]);
  });

  it("asks nothing and keeps nothing once disposed", async () => {
    previewer.change("0 * * * *");
    await vi.advanceTimersByTimeAsync(300);
    previewer.change("1 * * * *");
    previewer.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    asked[0]!.answer.resolve(preview("x"));
    await flush();
    expect(asked).toHaveLength(1);
    expect(stored).toEqual([]);
  });
});

describe("the line below the schedule choice", () => {
  const result = { timezone: "UTC", next: ["2026-01-01T00:00:00Z"] };
  it.each([
    ["manual", true, "", null, { kind: "manual" }],
    ["an empty expression", false, "", null, { kind: "format" }],
    ["nothing stored yet", false, "0 * * * *", null, { kind: "checking" }],
    ["a preview of another expression", false, "0 * * * *", { expression: "5 * * * *", result }, { kind: "checking" }],
    ["a refusal", false, "x", { expression: "x", error: "bad" }, { kind: "error", text: "bad" }],
    ["a result", false, "0 * * * *", { expression: "0 * * * *", result }, { kind: "result", preview: result }],
  ] as const)("%s", (_, manual, expression, stored, line) => {
    expect(previewLine(manual, expression, stored)).toEqual(line);
  });
});
