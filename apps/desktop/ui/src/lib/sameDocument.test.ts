import { describe, expect, test } from "vitest";
import { sameDocument } from "./sameDocument";

describe("sameDocument", () => {
  test.each<[string, unknown, unknown, boolean]>([
    ["keys in another order", { a: 1, b: { c: "x", d: [1, 2] } }, { b: { d: [1, 2], c: "x" }, a: 1 }, true],
    ["nested keys in another order inside arrays", { list: [{ k: "a", v: "1" }] }, { list: [{ v: "1", k: "a" }] }, true],
    ["arrays in another order", { list: [1, 2] }, { list: [2, 1] }, false],
    ["an array one longer", [1, 2], [1, 2, 3], false],
    ["a changed value deep down", { a: { b: { c: [{ d: "x" }] } } }, { a: { b: { c: [{ d: "y" }] } } }, false],
    ["numbers read from 1 and 1.0", JSON.parse('{"n":1}'), JSON.parse('{"n":1.0}'), true],
    ["a number and its text", { n: 1 }, { n: "1" }, false],
    ["a key set to undefined and the key missing", { a: 1, src: undefined }, { a: 1 }, true],
    ["a key missing on one side, present on the other", { a: 1 }, { a: 1, src: "" }, false],
    ["null and a missing key", { a: null }, {}, false],
    ["null and an empty object", null, {}, false],
    ["an empty array and an empty object", [], {}, false],
    ["an extra key on the left with the same count", { a: 1, b: undefined, c: 2 }, { a: 1, d: 2 }, false],
  ])("%s → %s", (_, a, b, same) => {
    expect(sameDocument(a, b)).toBe(same);
    expect(sameDocument(b, a)).toBe(same);
  });
});
