import { describe, expect, it } from "vitest";
import { checkJson } from "./json";

describe("checkJson problems", () => {
  it.each([
    // [text, offset, message, variables]
    ['{"a" 1}', 5, "Expected ':'"],
    ['{"a"\n  1}', 7, "Expected ':'"],
    ['{"a": 1 "b": 2}', 8, "Expected ',' or '}'"],
    ['{"a": 1', 7, "Expected ',' or '}'"],
    ["[1 2]", 3, "Expected ',' or ']'"],
    ["[[1], [2] [3]]", 10, "Expected ',' or ']'"],
    ['{"a": "x', 6, "Unterminated or invalid string"],
    ['"a\\qb"', 0, "Unterminated or invalid string"],
    ['"tab\there"', 0, "Unterminated or invalid string"],
    ['["\\u12G4"]', 1, "Unterminated or invalid string"],
    ['{"a\\x": 1}', 1, "Unterminated or invalid string"],
    ["{a: 1}", 1, "Expected a property name in double quotes"],
    ["{'a': 1}", 1, "Expected a property name in double quotes"],
    ['{"a": 1, }', 9, "Expected a property name in double quotes"],
    ["{ {{k}}: 1}", 2, "Expected a property name in double quotes", true],
    // Without variables a span is just the start of an object.
    ['{"a": {{id}}}', 7, "Expected a property name in double quotes"],
    ["[1,]", 3, "Expected a value"],
    ["[1, ]", 4, "Expected a value"],
    ["", 0, "Expected a value"],
    [" \n ", 3, "Expected a value"],
    ["-", 0, "Expected a value"],
    [".5", 0, "Expected a value"],
    ["tru", 0, "Expected a value"],
    ["+1", 0, "Expected a value"],
    ['{"a": {{b}', 7, "Expected a property name in double quotes", true],
    ["01", 1, "Unexpected text after the JSON"],
    ["true1", 4, "Unexpected text after the JSON"],
    ["1.", 1, "Unexpected text after the JSON"],
    ["1e+", 1, "Unexpected text after the JSON"],
    ["{} x", 3, "Unexpected text after the JSON"],
    ["{}\u00a0", 2, "Unexpected text after the JSON"],
    ["{{a}} {{b}}", 6, "Unexpected text after the JSON", true],
  ])("%j fails at %i with %s", (text, offset, message, variables = false) => {
    expect(checkJson(text, { variables })).toEqual({ ok: false, offset, message });
  });

  it("counts offsets in UTF-16 units", () => {
    // The emoji takes two units, the precomposed é one.
    expect(checkJson('{"😀é" 1}')).toEqual({ ok: false, offset: 7, message: "Expected ':'" });
  });

  it("keeps deep nesting off the call stack", () => {
    const depth = 200_000;
    expect(checkJson("[".repeat(depth))).toEqual({ ok: false, offset: depth, message: "Expected a value" });
  });

  it("reads a long string", () => {
    const text = `"${"a".repeat(1_000_000)}"`;
    expect(checkJson(text)).toEqual({ ok: true, pretty: text });
  });
});

describe("checkJson pretty-printing", () => {
  const nested = '{"a":{"b":[1,{"c":null}]},"d":[]  ,"e":{ \n }}';
  it.each([
    [
      nested,
      2,
      '{\n  "a": {\n    "b": [\n      1,\n      {\n        "c": null\n      }\n    ]\n  },\n  "d": [],\n  "e": {}\n}',
    ],
    [
      nested,
      4,
      '{\n    "a": {\n        "b": [\n            1,\n            {\n                "c": null\n            }\n        ]\n    },\n    "d": [],\n    "e": {}\n}',
    ],
    ["[[],[[]],{}]", 2, "[\n  [],\n  [\n    []\n  ],\n  {}\n]"],
    ["[ ]", 4, "[]"],
    // Scalars, numbers and escapes print as written; duplicate keys stay.
    ['{"n":1.50E+3,"n":-0,"s":"\\u00e9\\n","t":true}', 2, '{\n  "n": 1.50E+3,\n  "n": -0,\n  "s": "\\u00e9\\n",\n  "t": true\n}'],
    [' "top" ', 2, '"top"'],
    ["\t-12.5e-3\r\n", 4, "-12.5e-3"],
  ])("%j at indent %i", (text, indent, pretty) => {
    expect(checkJson(text, { indent })).toEqual({ ok: true, pretty });
  });

  it.each([
    ['{"id": {{id}}}', 2, '{\n  "id": {{id}}\n}'],
    ['{"id": {{id}}}', 4, '{\n    "id": {{id}}\n}'],
    ['[{{a}},{"b":{{ b }}}]', 2, '[\n  {{a}},\n  {\n    "b": {{ b }}\n  }\n]'],
    ['[{{a}},{"b":{{ b }}}]', 4, '[\n    {{a}},\n    {\n        "b": {{ b }}\n    }\n]'],
    // A span may hold line breaks and ends at the first "}}".
    ["{{multi\nline}}", 2, "{{multi\nline}}"],
    ['{"a":{{x}}}', 2, '{\n  "a": {{x}}\n}'],
    // A "{" without "}}" later is an object again.
    ['{"a":{ "b": 1}}', 2, '{\n  "a": {\n    "b": 1\n  }\n}'],
  ])("%j with variables at indent %i", (text, indent, pretty) => {
    expect(checkJson(text, { variables: true, indent })).toEqual({ ok: true, pretty });
  });

  it("indents by 2 unless told otherwise", () => {
    expect(checkJson("[1]")).toEqual({ ok: true, pretty: "[\n  1\n]" });
  });
});
