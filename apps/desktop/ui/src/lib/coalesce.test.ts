import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { coalesce } from "./coalesce";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("coalesce", () => {
  // Each step: wait that many milliseconds, then call; the runs counted after the last step
  // has had its quiet time.
  test.each<[string, number[], number]>([
    ["a burst of calls runs once", [0, 10, 10, 10, 10], 1],
    ["calls further apart than the quiet time run each", [0, 150, 150], 3],
    ["a call just inside the quiet time joins the burst", [0, 99], 1],
    ["a stream that never pauses still runs once per longest wait", Array<number>(25).fill(50), 3],
  ])("%s", (_, steps, runs) => {
    const run = vi.fn();
    const burst = coalesce(run, 100, 500);
    for (const wait of steps) {
      vi.advanceTimersByTime(wait);
      burst.call();
    }
    vi.advanceTimersByTime(100);
    expect(run).toHaveBeenCalledTimes(runs);
  });

  test("runs only after the pause, and a call after the run starts a new burst", () => {
    const run = vi.fn();
    const burst = coalesce(run, 100);
    burst.call();
    vi.advanceTimersByTime(99);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    burst.call();
    vi.advanceTimersByTime(100);
    expect(run).toHaveBeenCalledTimes(2);
  });

  test("cancel drops the waiting run", () => {
    const run = vi.fn();
    const burst = coalesce(run, 100);
    burst.call();
    burst.cancel();
    vi.advanceTimersByTime(1000);
    expect(run).not.toHaveBeenCalled();
  });
});
