import { describe, expect, it } from "vitest";
import type { RequestRun } from "../../lib/model";
import { listRequests, requestLabel } from "../../lib/tree";
import { folder, project, request } from "../../test/fixtures";
import { dataFormatOf, delayOf, isFailing, iterationsForRows, iterationsOf, outcomeText, resultLine, runOptions, summaryLine } from "./runnerRules";

const tree = project("p", [
  request("r1", "Login", { method: "post" }),
  folder("f1", [request("r2", "List"), folder("f2", [request("r3", "Deep", { method: "DELETE" })], "Sub")], "Users"),
  request("r4", "Logout"),
]);

describe("the request list", () => {
  it("lists every request in tree order with its folder path and label", () => {
    expect(listRequests(tree).map(requestLabel)).toEqual(["post Login", "GET Users / List", "DELETE Users / Sub / Deep", "GET Logout"]);
  });
});

describe("run options", () => {
  const entries = listRequests(tree);
  const form = { excluded: new Set<string>(), iterations: "1", delay: "0", data: [] };

  it.each([
    ["0", 1], ["-2", 1], ["abc", 1], ["", 1], ["2.9", 2], ["3x", 3], ["12", 12],
  ])("iterations %j sends %i", (text, expected) => {
    expect(iterationsOf(text)).toBe(expected);
  });

  it.each([
    ["-5", 0], ["abc", 0], ["", 0], ["250", 250], ["1.9", 1],
  ])("delay %j sends %i", (text, expected) => {
    expect(delayOf(text)).toBe(expected);
  });

  it("sends requestIds null while every request is ticked", () => {
    expect(runOptions(entries, form)).toEqual({ requestIds: null, iterations: 1, data: [], delayMs: 0 });
  });

  it("sends the ticked ids in tree order when some are unticked", () => {
    expect(runOptions(entries, { ...form, excluded: new Set(["r3", "r1"]) }).requestIds).toEqual(["r2", "r4"]);
    // Ids of requests no longer in the project change nothing.
    expect(runOptions(entries, { ...form, excluded: new Set(["gone"]) }).requestIds).toBeNull();
  });

  it.each([
    ["DATA.JSON", "json"], ["rows.json", "json"], ["rows.csv", "csv"], ["rows.txt", "csv"], ["json", "csv"],
  ])("a file named %s is read as %s", (name, format) => {
    expect(dataFormatOf(name)).toBe(format);
  });

  it.each([
    [12, "12"], [0, "1"], [1, "1"],
  ])("a data file of %i rows sets the iterations to %s", (rows, text) => {
    expect(iterationsForRows(rows)).toBe(text);
  });
});

describe("result lines", () => {
  const run = (fields: Partial<RequestRun> = {}): RequestRun => ({
    requestId: "r1",
    requestName: "Login",
    prepared: { method: "POST", url: "http://x.test/login", headers: [], body: { mode: "none" } },
    response: { status: 201, statusText: "Created", headers: [], body: "", timeMs: 3, sizeBytes: 0 },
    error: null,
    tests: [],
    console: [],
    preScriptError: null,
    testScriptError: null,
    ...fields,
  });
  const passed = { name: "ok", passed: true, error: null };
  const failed = { name: "bad", passed: false, error: null };

  it.each([
    ["a clean run", run({ tests: [passed] }), false],
    ["a failed test", run({ tests: [passed, failed] }), true],
    ["a send error", run({ response: null, error: "refused" }), true],
    ["a pre-request script error", run({ preScriptError: "x" }), true],
    ["a test script error", run({ testScriptError: "x" }), true],
  ])("%s fails: %s", (_, record, failing) => {
    expect(isFailing(record)).toBe(failing);
  });

  it.each([
    [run(), "201 Created"],
    [run({ response: null, error: "connection refused" }), "Error: connection refused"],
    [run({ response: null }), "Error: no response"],
  ])("outcome %#", (record, text) => {
    expect(outcomeText(record)).toBe(text);
  });

  it("joins iteration, name, request, outcome and tests; tests always in the plural", () => {
    expect(resultLine(0, run({ tests: [passed] }))).toBe("Iteration 1 · Login · POST http://x.test/login · 201 Created · 1/1 tests");
    expect(resultLine(2, run())).toBe("Iteration 3 · Login · POST http://x.test/login · 201 Created · 0/0 tests");
  });

  it("summarises in the plural too", () => {
    expect(summaryLine({ totalRequests: 1, failedRequests: 0, totalTests: 1, failedTests: 1, durationMs: 42 })).toBe(
      "1 requests, 0 failed · 1 tests, 1 failed · 42 ms",
    );
  });
});
