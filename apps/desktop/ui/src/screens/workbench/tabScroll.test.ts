import { describe, expect, test } from "vitest";
import { revealScroll } from "./tabScroll";

describe("revealScroll", () => {
  // A bar 300 px wide scrolled to 100 shows 100–400.
  test.each([
    ["a tab in view leaves the bar alone", 150, 100, 100],
    ["a tab ending at the view's edge is in view", 250, 150, 100],
    ["a tab past the end: its end meets the bar's end", 380, 100, 180],
    ["a tab before the start: its start meets the bar's start", 40, 100, 40],
    ["a tab cut at the start", 60, 100, 60],
    ["a tab wider than the bar shows its start", 500, 400, 500],
  ])("%s", (_, tabLeft, tabWidth, want) => {
    expect(revealScroll(100, 300, tabLeft, tabWidth)).toBe(want);
  });
});
