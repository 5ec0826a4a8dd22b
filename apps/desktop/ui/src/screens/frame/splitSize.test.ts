import { afterEach, describe, expect, it } from "vitest";
import { installStorage, useMemoryStorage } from "../../test/memoryStorage";
import { readSplitSize } from "./splitSize";

afterEach(() => {
  installStorage(undefined);
});

describe("split sizes", () => {
  it.each([
    ["9999", 480],
    ["100", 200],
    ["300.6", 301],
    ["wide", 280],
    ["", 280],
    [null, 280],
  ])("a stored sidebar size of %j gives %i", (stored, size) => {
    const storage = useMemoryStorage();
    if (stored !== null) storage.setItem("quorvane.split.sidebar", stored);
    expect(readSplitSize("sidebar", 280, 200, 480)).toBe(size);
  });

  it("the two request layouts keep separate sizes", () => {
    const storage = useMemoryStorage();
    storage.setItem("quorvane.split.request-stacked", "400");
    expect(readSplitSize("request-stacked", 300, 160, 1400)).toBe(400);
    expect(readSplitSize("request-side", 520, 160, 1400)).toBe(520);
  });
});
