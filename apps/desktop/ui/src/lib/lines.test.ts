import { describe, expect, it } from "vitest";
import { textRows } from "./lines";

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
