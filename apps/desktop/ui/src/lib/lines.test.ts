import { describe, expect, it } from "vitest";
import { rowWindow, textRows } from "./lines";

describe("textRows", () => {
  const rows = (text: string, length?: number) => {
    const r = textRows(text, length);
    return Array.from({ length: r.count }, (_, i) => text.slice(r.starts[i], r.ends[i]));
  };
  it.each([
    ["", 10, [""]],
    ["a\nbc\n", 10, ["a", "bc", ""]],
    ["a\r\nb", 10, ["a\r", "b"]],
    ["abcdefg", 3, ["abc", "def", "g"]],
    // A line of exactly the row length is one row.
    ["abcdef\nx", 3, ["abc", "def", "x"]],
    // A cut never splits a surrogate pair.
    ["ab😀cd", 3, ["ab", "😀c", "d"]],
  ])("%j in rows of %i", (text, length, expected) => {
    expect(rows(text, length)).toEqual(expected);
  });

  it("grows past its first block of rows", () => {
    expect(textRows("\n".repeat(5000)).count).toBe(5001);
  });
});

describe("rowWindow", () => {
  it.each([
    // count, row height, scroll top, view height, margin → first, end, top, height
    [1000, 18, 0, 180, 5, { first: 0, end: 15, top: 0, height: 18000 }],
    [1000, 18, 1800, 180, 5, { first: 95, end: 115, top: 1710, height: 18000 }],
    [1000, 18, 17820, 180, 5, { first: 985, end: 1000, top: 17730, height: 18000 }],
    // Too tall to lay out: the scroll position picks a row in proportion.
    [1_000_000, 20, 0, 200, 2, { first: 0, end: 12, top: 0, height: 8_000_000 }],
  ])("%i rows of %ipx at %ipx", (count, rowHeight, scrollTop, viewHeight, margin, expected) => {
    expect(rowWindow(count, rowHeight, scrollTop, viewHeight, margin)).toEqual(expected);
  });

  it("scaled to the end, the last row's bottom meets the view's bottom", () => {
    const rowHeight = 20;
    const viewHeight = 205;
    const scrollTop = 8_000_000 - viewHeight;
    const shown = rowWindow(1_000_000, rowHeight, scrollTop, viewHeight, 2);
    expect(shown.end).toBe(1_000_000);
    expect(shown.top + (shown.end - shown.first) * rowHeight).toBeCloseTo(scrollTop + viewHeight);
  });

  it("scaled halfway, the rows in sight stand where the view looks", () => {
    const shown = rowWindow(1_000_000, 20, 4_000_000, 200, 3);
    const atTop = shown.first + 3;
    expect(Math.abs(atTop - 500_000)).toBeLessThan(10);
    // The row at the top stands at most one row above the view's top edge.
    const rowTop = shown.top + 3 * 20;
    expect(rowTop).toBeLessThanOrEqual(4_000_000);
    expect(rowTop).toBeGreaterThan(4_000_000 - 20);
  });
});
