import { describe, expect, it } from "vitest";
import type { RequestRun, SchedulePreview, StoredResult, Suite } from "../../lib/model";
import { listRequests } from "../../lib/tree";
import { folder, project, request } from "../../test/fixtures";
import {
  durationText,
  notificationText,
  runDuration,
  shortStartTimeText,
  shownResult,
  startTimeText,
  totalsText,
  triggerText,
} from "./runRules";
import {
  choose,
  countText,
  emailsPerDay,
  emailWarning,
  environmentText,
  formatScheduleTime,
  parseRecipients,
  requestText,
  scheduleChoice,
  scheduleText,
  suiteForm,
  suiteInput,
} from "./suiteRules";

const minutes = (...offsets: number[]) => offsets.map((m) => new Date(Date.UTC(2026, 0, 5, 8, 0) + m * 60_000).toISOString());

describe("e-mails per day", () => {
  it.each([
    ["every 5 minutes", minutes(0, 5, 10, 15), 288],
    ["hourly", minutes(0, 60, 120), 24],
    ["the smallest positive gap wins", minutes(0, 60, 61, 180), 1440],
    ["equal times are skipped", minutes(0, 0, 30), 48],
    ["a gap of 7 minutes rounds down", minutes(0, 7), 205],
    ["one time: no estimate", minutes(0), null],
    ["no times: no estimate", [], null],
    ["all equal: no estimate", minutes(3, 3, 3), null],
  ])("%s", (_, next, expected) => {
    expect(emailsPerDay(next)).toBe(expected);
  });

  const preview = (next: string[]): SchedulePreview => ({ timezone: "UTC", next });
  it.each([
    ["every failure, 288 a day", "everyFailure", preview(minutes(0, 5, 10)), "Up to 288 emails a day while it keeps failing — consider 'Only when it starts failing and when it recovers'"],
    ["every failure, 24 a day", "everyFailure", preview(minutes(0, 60)), null],
    ["every failure, 25 a day", "everyFailure", preview(minutes(0, 57)), "Up to 25 emails a day while it keeps failing — consider 'Only when it starts failing and when it recovers'"],
    ["another policy", "always", preview(minutes(0, 5)), null],
    ["no preview", "everyFailure", null, null],
  ] as const)("warns with %s", (_, notify, given, warning) => {
    expect(emailWarning(notify, given)).toBe(warning);
  });
});

describe("recipients", () => {
  it.each([
    ["a@x, b@x; c@x", ["a@x", "b@x", "c@x"]],
    ["a@x\n\n  \nb@x\r\n", ["a@x", "b@x"]],
    [" ;, \n", []],
    ["", []],
  ])("%j", (text, list) => {
    expect(parseRecipients(text)).toEqual(list);
  });
});

describe("schedule choices", () => {
  it.each([
    [null, false, "manual"],
    ["0 * * * *", false, "0 * * * *"],
    ["0 * * * *", true, "custom"],
    ["30 7 * * 1-5", false, "custom"],
    ["", false, "custom"],
    [" 0 * * * *", false, "custom"],
  ])("schedule %j, custom mode %j shows %j", (schedule, customMode, shown) => {
    expect(scheduleChoice(schedule, customMode)).toBe(shown);
  });

  it.each([
    ["Custom… keeps the schedule", "custom", "0 8 * * *", { customMode: true, schedule: "0 8 * * *" }],
    ["Custom… keeps manual", "custom", null, { customMode: true, schedule: null }],
    ["a preset sets its schedule", "*/5 * * * *", "1 2 3 4 5", { customMode: false, schedule: "*/5 * * * *" }],
    ["manual sets null", "manual", "1 2 3 4 5", { customMode: false, schedule: null }],
  ])("%s", (_, value, schedule, after) => {
    expect(choose(value, schedule)).toEqual(after);
  });
});

describe("schedule times", () => {
  const time = "2026-01-05T07:30:00Z";

  // Exact punctuation is the ICU version's business; the zone and the language are ours.
  it.each([
    ["America/New_York", "en-US", /^Mon, 01\/05\/2026, 02:30\sAM$/],
    ["Europe/Berlin", "de-DE", /^Mo\., 05\.01\.2026, 08:30$/],
    ["Asia/Tokyo", "en-GB", /^Mon,? 05\/01\/2026,? 16:30$/],
    ["UTC", "en-GB", /^Mon,? 05\/01\/2026,? 07:30$/],
  ])("shows the preview's zone %s in the language %s", (zone, locale, pattern) => {
    expect(formatScheduleTime(time, zone, locale)).toMatch(pattern);
  });

  it("names the zone when it falls back to local time", () => {
    const local = formatScheduleTime(time, "Not/AZone", "en-GB");
    expect(local).toBe(formatScheduleTime(time, undefined, "en-GB"));
    expect(local).toMatch(/\d{2}:\d{2} \S+$/);
  });

  it.each([
    ["America/New_York", "en-US", /^Next run Mon, 01\/05\/2026, 02:30\sAM EST$/],
    ["UTC", "en-GB", /^Next run Mon,? 05\/01\/2026,? 07:30 UTC$/],
  ])("a suite's next run in the server's zone %s names it", (zone, locale, pattern) => {
    expect(scheduleText({ schedule: "0 * * * *", enabled: true, nextRunAt: time }, locale, zone)).toMatch(pattern);
  });

  it("a suite's next run in an unknown zone is the local time, named", () => {
    const suite = { schedule: "0 * * * *", enabled: true, nextRunAt: time };
    expect(scheduleText(suite, "en-GB", "Not/AZone")).toBe(scheduleText(suite, "en-GB"));
  });

  it("keeps a text that is not a time", () => {
    expect(formatScheduleTime("soon", "UTC")).toBe("soon");
  });

  it.each([
    [{ schedule: null, enabled: true, nextRunAt: time }, "Manual only"],
    [{ schedule: "0 * * * *", enabled: false, nextRunAt: time }, "Paused"],
    [{ schedule: "0 * * * *", enabled: true, nextRunAt: null }, "No upcoming run"],
  ])("a suite's schedule text: %j", (suite, text) => {
    expect(scheduleText(suite)).toBe(text);
  });

  it("a suite's next run names its zone", () => {
    expect(scheduleText({ schedule: "0 * * * *", enabled: true, nextRunAt: time }, "en-GB")).toBe(
      `Next run ${formatScheduleTime(time, undefined, "en-GB")}`,
    );
  });
});

describe("suite texts", () => {
  it.each([
    [0, "0 requests"], [1, "1 request"], [2, "2 requests"],
  ])("counts %i", (count, text) => {
    expect(countText(count, "request")).toBe(text);
  });

  it.each([
    [null, "No environment"],
    ["e1", "Staging"],
    ["deleted", "Unknown environment"],
  ])("environment %j", (id, text) => {
    expect(environmentText(id, [{ id: "e1", name: "Staging" }])).toBe(text);
  });

  it.each([
    [{ requestIds: null, iterations: 1 }, "All requests · 1 iteration"],
    [{ requestIds: ["a"], iterations: 3 }, "1 request · 3 iterations"],
    [{ requestIds: ["a", "b"], iterations: 1 }, "2 requests · 1 iteration"],
  ])("requests %j", (suite, text) => {
    expect(requestText(suite)).toBe(text);
  });
});

describe("the suite editor's input", () => {
  const entries = listRequests(project("p", [request("r1"), folder("f", [request("r2")]), request("r3")]));
  const saved: Suite = {
    id: "s", workspaceId: "w", projectId: "p", name: " Nightly ", environmentId: "e1", requestIds: ["r3", "gone", "r1"],
    iterations: 2, data: [{ a: "1" }], delayMs: 100, schedule: "0 8 * * *", enabled: false, recipients: ["a@x"],
    notify: "onChange", nextRunAt: null, lastRun: null, version: 4, updatedBy: "", updatedAt: "",
  };

  it("a new suite starts with everything ticked, once, manual, enabled, every failure", () => {
    expect(suiteInput(entries, suiteForm(null, entries))).toEqual({
      name: "", environmentId: null, requestIds: null, iterations: 1, data: [], delayMs: 0,
      schedule: null, enabled: true, recipients: [], notify: "everyFailure",
    });
  });

  it("an existing suite reads back its fields, its requests in tree order and without lost ones", () => {
    const form = suiteForm(saved, entries);
    expect([...form.excluded]).toEqual(["r2"]);
    expect(suiteInput(entries, form)).toEqual({
      name: "Nightly", environmentId: "e1", requestIds: ["r1", "r3"], iterations: 2, data: [{ a: "1" }], delayMs: 100,
      schedule: "0 8 * * *", enabled: false, recipients: ["a@x"], notify: "onChange",
    });
  });

  it("every request ticked saves null, so later requests run too", () => {
    expect(suiteInput(entries, { ...suiteForm(saved, entries), excluded: new Set() }).requestIds).toBeNull();
  });

  it.each([
    ["0", "0", 1, 0], ["abc", "-5", 1, 0], ["3", "250", 3, 250],
  ])("iterations %j and delay %j save %i and %i", (iterations, delay, savedIterations, savedDelay) => {
    const input = suiteInput(entries, { ...suiteForm(null, entries), iterations, delay });
    expect([input.iterations, input.delayMs]).toEqual([savedIterations, savedDelay]);
  });
});

describe("run texts", () => {
  it.each([
    [9_999, "9999 ms"], [10_000, "10 s"], [10_499, "10 s"], [10_500, "11 s"], [0, "0 ms"],
  ])("a duration of %i ms reads %j", (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  const summary = { totalRequests: 1, failedRequests: 0, totalTests: 1, failedTests: 0, durationMs: 12_400 };
  it.each([
    ["with a summary", { summary, startedAt: "2026-01-01T00:00:00Z", finishedAt: null }, "12 s"],
    ["running, no summary", { summary: null, startedAt: "2026-01-01T00:00:00Z", finishedAt: null }, ""],
    ["finished, no summary", { summary: null, startedAt: "2026-01-01T00:00:00Z", finishedAt: "2026-01-01T00:00:03.5Z" }, "3500 ms"],
  ])("run duration %s", (_, run, text) => {
    expect(runDuration(run)).toBe(text);
  });

  it("totals count without a plural for one", () => {
    expect(totalsText(summary)).toBe("1 request, 0 failed · 1 test, 0 failed");
    expect(totalsText({ ...summary, totalRequests: 4, failedRequests: 2, totalTests: 0 })).toBe("4 requests, 2 failed · 0 tests, 0 failed");
    expect(totalsText(null)).toBe("");
  });

  it.each([
    ["sent", null, "Email sent"],
    ["failed", "SMTP refused", "Email failed: SMTP refused"],
    ["failed", "", "Email failed"],
    ["failed", null, "Email failed"],
    ["disabled", null, "Email off (server not configured)"],
    ["throttled", null, "Daily email limit reached"],
    ["notNeeded", null, ""],
    [null, null, ""],
  ] as const)("notification %j (%j)", (notification, notificationError, text) => {
    expect(notificationText({ notification, notificationError })).toBe(text);
  });

  // The history's column is 150 px: the short form keeps the time of day with its AM/PM, the
  // tooltip keeps the web view's default form.
  it.each([
    ["en-US", /^\d{1,2}\/\d{1,2}\/\d{2}, \d{1,2}:\d{2}\s[AP]M$/],
    ["de-DE", /^\d{2}\.\d{2}\.\d{2}, \d{2}:\d{2}$/],
  ])("a start time in %s is short", (locale, pattern) => {
    const time = "2026-12-14T12:33:23Z";
    expect(shortStartTimeText(time, locale)).toMatch(pattern);
    expect(startTimeText(time, locale)).toContain(":23");
  });

  it("a start time that is not a time stays as it is", () => {
    expect(shortStartTimeText("soon")).toBe("soon");
  });

  it("names the trigger", () => {
    expect([triggerText("schedule"), triggerText("manual")]).toEqual(["Scheduled", "Manual"]);
  });

  const stored = (passed: boolean): StoredResult => ({
    iteration: 0,
    bodyTruncated: false,
    run: { requestId: "r", requestName: "r", prepared: { method: "GET", url: "", headers: [], body: null }, response: null, error: null,
      tests: [{ name: "t", passed, error: passed ? null : "no" }], console: [], preScriptError: null, testScriptError: null } as unknown as RequestRun,
  });
  it.each([
    ["all passing: the first", [stored(true), stored(true)], null, 0],
    ["the third failing: the third", [stored(true), stored(true), stored(false), stored(false)], null, 2],
    ["a choice wins", [stored(false), stored(true)], 1, 1],
    ["a choice past the end falls back", [stored(true)], 4, 0],
    ["no results: none", [], null, null],
  ])("shown result, %s", (_, results, chosen, shown) => {
    expect(shownResult(results, chosen)).toBe(shown);
  });
});
