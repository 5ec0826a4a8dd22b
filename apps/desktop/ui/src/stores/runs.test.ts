import { beforeEach, describe, expect, it } from "vitest";
import type { RequestRun, RunEvent } from "../lib/model";
import { commandError, deferred, type FakeShell, settle, useFakeShell } from "../test/fakeShell";
import { applyRunEvent, idleRun, useRunStore } from "./runs";

const record = (requestId: string): RequestRun => ({
  requestId,
  requestName: requestId,
  prepared: { method: "GET", url: "http://x.test", headers: [], body: { mode: "none" } },
  response: null,
  error: null,
  tests: [],
  console: [],
  preScriptError: null,
  testScriptError: null,
});
const summary = { totalRequests: 1, failedRequests: 0, totalTests: 0, failedTests: 0, durationMs: 5 };
const options = { requestIds: null, iterations: 1, data: [], delayMs: 0 };
const runs = () => useRunStore.getState();

let shell: FakeShell;

beforeEach(() => {
  shell = useFakeShell();
  useRunStore.setState({ runs: {} });
});

describe("applyRunEvent", () => {
  it("follows iterations, appends results in arrival order and ends with the summary", () => {
    const events: RunEvent[] = [
      { type: "iterationStarted", data: 0 },
      { type: "requestFinished", data: { iteration: 0, run: record("b") } },
      { type: "requestFinished", data: { iteration: 0, run: record("a") } },
      { type: "iterationStarted", data: 1 },
      { type: "finished", data: summary },
    ];
    const end = events.reduce(applyRunEvent, { ...idleRun, status: "running" as const });
    expect(end).toMatchObject({ status: "finished", iteration: 1, summary, error: null });
    expect(end.results.map((r) => r.run.requestId)).toEqual(["b", "a"]);
  });
});

describe("a project run", () => {
  /** Answers run_project only when the test says so; the run id it was given is kept. */
  function pendingRun() {
    const answer = deferred<unknown>();
    let runId = "";
    shell.on("run_project", (args) => {
      runId = args.runId as string;
      // Registered before the command went out.
      expect(shell.listenerCount("run://event")).toBe(1);
      return answer.promise;
    });
    const emit = (event: RunEvent, id = runId) => shell.emit("run://event", { runId: id, event });
    return { answer, emit, runId: () => runId };
  }

  it("keeps only its own events and releases its listener when the command settles", async () => {
    const pending = pendingRun();
    const done = runs().start("p", "e1", options);
    await settle();
    expect(shell.callsOf("run_project")).toEqual([{ runId: pending.runId(), projectId: "p", environmentId: "e1", options }]);
    pending.emit({ type: "iterationStarted", data: 0 });
    pending.emit({ type: "requestFinished", data: { iteration: 0, run: record("other") } }, "another-run");
    pending.emit({ type: "requestFinished", data: { iteration: 0, run: record("r1") } });
    pending.emit({ type: "finished", data: summary });
    pending.answer.resolve(summary);
    await done;
    expect(runs().runs.p).toMatchObject({ status: "finished", iteration: 0, summary });
    expect(runs().runs.p!.results.map((r) => r.run.requestId)).toEqual(["r1"]);
    expect(shell.listenerCount("run://event")).toBe(0);
  });

  it("belongs to its project: a second start while it runs does nothing, another project may run", async () => {
    const pending = pendingRun();
    const first = runs().start("p", null, options);
    await settle();
    pending.emit({ type: "requestFinished", data: { iteration: 0, run: record("r1") } });
    await runs().start("p", null, options);
    expect(shell.callsOf("run_project")).toHaveLength(1);
    expect(runs().runs.p!.results).toHaveLength(1);

    shell.on("run_project", () => summary);
    await runs().start("q", null, options);
    expect(runs().runs.q!.status).toBe("finished");
    expect(runs().runs.p!.status).toBe("running");

    pending.answer.resolve(summary);
    await first;
  });

  it("a rejected run keeps the results that arrived and shows the error", async () => {
    const pending = pendingRun();
    const done = runs().start("p", null, options);
    await settle();
    pending.emit({ type: "requestFinished", data: { iteration: 0, run: record("r1") } });
    pending.answer.reject({ code: "store", message: "disk full" });
    await done;
    expect(runs().runs.p).toMatchObject({ status: "failed", error: "disk full" });
    expect(runs().runs.p!.results).toHaveLength(1);
    expect(shell.listenerCount("run://event")).toBe(0);
  });

  it("a new run clears the last one's results and summary before its first event", async () => {
    shell.on("run_project", () => commandError("notFound", "project p not found"));
    await runs().start("p", null, options);
    expect(runs().runs.p!.error).toBe("project p not found");
    const pending = pendingRun();
    const done = runs().start("p", null, options);
    expect(runs().runs.p).toEqual({ ...idleRun, status: "running" });
    await settle();
    pending.emit({ type: "finished", data: summary });
    pending.answer.resolve(summary);
    await done;
    expect(runs().runs.p!.status).toBe("finished");
  });

  it("an answer without a finished event still ends the run", async () => {
    shell.on("run_project", () => summary);
    await runs().start("p", null, options);
    expect(runs().runs.p).toMatchObject({ status: "finished", summary });
  });
});
