// The JSON view's printed lines against checkJson, over generated texts: valid JSON with random
// whitespace, and the same texts cut short or with a character changed. A seeded generator keeps
// every run the same.
import { describe, expect, it } from "vitest";
import { checkJson } from "./body/json";
import { printedLines, printedLineText } from "./printedJson";

function generator(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    // xorshift32
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 0x100000000;
  };
  const pick = <T,>(items: readonly T[]) => items[Math.floor(next() * items.length)]!;
  const space = () => pick(["", "", " ", "\n", "\t ", "\r\n  "]);
  const scalar = () => pick(['"a"', '"k:{[,]}"', '"\\u00e9\\n"', "0", "-1.5e+3", "true", "false", "null", '""']);
  const value = (depth: number): string => {
    const kind = depth > 3 ? 0 : Math.floor(next() * 3);
    if (kind === 0) return scalar();
    const count = Math.floor(next() * 4);
    const items = Array.from({ length: count }, () =>
      kind === 1 ? space() + value(depth + 1) + space() : space() + scalar().replace(/^[^"].*/, '"n"') + space() + ":" + space() + value(depth + 1) + space(),
    );
    const [open, close] = kind === 1 ? ["[", "]"] : ["{", "}"];
    return open + (count === 0 ? space() : items.join(",")) + close;
  };
  return { next, text: () => space() + value(0) + space() };
}

function shown(text: string, indent: number): string | undefined {
  const lines = printedLines(text);
  if (!lines) return undefined;
  return Array.from({ length: lines.count }, (_, line) => printedLineText(text, lines, line, indent)).join("\n");
}

describe("printed lines over generated texts", () => {
  const { next, text } = generator(20260101);
  const texts = Array.from({ length: 400 }, text);

  it("print valid JSON exactly as checkJson does", () => {
    for (const json of texts) {
      for (const indent of [2, 4]) {
        const printed = checkJson(json, { indent });
        expect(printed.ok, json).toBe(true);
        expect(shown(json, indent), json).toBe(printed.ok ? printed.pretty : undefined);
      }
    }
  });

  it("refuse exactly what checkJson refuses", () => {
    for (const json of texts) {
      const at = Math.floor(next() * json.length);
      for (const broken of [json.slice(0, at), json.slice(0, at) + "x" + json.slice(at + 1), json + "]"]) {
        const printed = checkJson(broken, { indent: 2 });
        expect(shown(broken, 2), broken).toBe(printed.ok ? printed.pretty : undefined);
      }
    }
  });
});
