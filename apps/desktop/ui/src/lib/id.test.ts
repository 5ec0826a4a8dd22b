import { describe, expect, it } from "vitest";
import { newId, uuidV7 } from "./id";

describe("newId", () => {
  it("writes a version 7 UUID: 36 characters, '7' at the 15th, a variant digit at the 20th", () => {
    for (let i = 0; i < 200; i++) {
      const id = newId();
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(id).toHaveLength(36);
      expect(id[14]).toBe("7");
      expect("89ab").toContain(id[19]);
    }
  });

  it("puts the current time first, so later ids sort after earlier ones", () => {
    const before = Date.now();
    const id = newId();
    const after = Date.now();
    const ms = parseInt(id.slice(0, 8) + id.slice(9, 13), 16);
    expect(ms).toBeGreaterThanOrEqual(before);
    expect(ms).toBeLessThanOrEqual(after);
  });

  it("gives different ids in the same millisecond", () => {
    const ids = new Set(Array.from({ length: 1000 }, newId));
    expect(ids.size).toBe(1000);
  });
});

describe("uuidV7", () => {
  it.each([
    // all-zero randomness: only time, version and variant bits remain
    [new Uint8Array(16), 0, "00000000-0000-7000-8000-000000000000"],
    // all-one randomness keeps the low bits of bytes 6 and 8
    [new Uint8Array(16).fill(0xff), 0x0123456789ab, "01234567-89ab-7fff-bfff-ffffffffffff"],
    [new Uint8Array(16).fill(0x11), 1_700_000_000_000, "018bcfe5-6800-7111-9111-111111111111"],
  ])("time %d", (random, ms, expected) => {
    expect(uuidV7(random, ms)).toBe(expected);
  });
});
