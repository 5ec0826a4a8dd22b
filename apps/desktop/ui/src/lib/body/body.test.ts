import { describe, expect, it } from "vitest";
import { beautifyBody, bodyStatus, checkBody, lintSource, positionText } from "./body";
import { checkJavaScript } from "./javascript";
import { maskVariables, withPlaceholders } from "./variables";

describe("checkBody", () => {
  it.each([
    ["json", '{"id": {{id}}}', undefined],
    ["json", '{"a": 1, {{k}}: 2}', { offset: 9, message: "Expected a property name in double quotes" }],
    // A span is tried first where a value starts with "{", so this one is "{{{k}}" and a colon.
    ["json", "{{{k}}: 1}", { offset: 6, message: "Unexpected text after the JSON" }],
    ["json", "[1, 2,]", { offset: 6, message: "Expected a value" }],
    ["xml", "<a>&</a>", { offset: 3, message: "Invalid entity" }],
    ["html", "<div><p>x</div>", undefined],
    ["javascript", "const token = {{token}};\nfetch({{url}}, { a: {{h}} });", undefined],
    // The span is masked before parsing, so a span may even stand where a name goes.
    ["javascript", "const {{name}} = 1;", undefined],
    ["javascript", "{{a}} = ;", { offset: 8, message: "Syntax error" }],
    ["text", "{ not json", undefined],
    ["yaml", "{ not json", undefined],
  ])("%s %j", (language, text, problem) => {
    expect(checkBody(language, text)).toEqual(problem);
  });
});

describe("checkJavaScript", () => {
  it.each([
    ["const a = ;", 10],
    ["if (", 4],
    // Only the first of several errors.
    ["let x = 1 +;\nfoo(", 11],
    ["const {{a}} = 1", 7],
    ["'open", 5],
  ])("%j fails at %i", (text, offset) => {
    expect(checkJavaScript(text)).toEqual({ offset, message: "Syntax error" });
  });

  it.each([["const x = 1;"], ["import x from 'y'; export default async () => await x;"], ["x = {a: 1,}"]])(
    "accepts %j",
    (text) => {
      expect(checkJavaScript(text)).toBeUndefined();
    },
  );
});

describe("beautifyBody", () => {
  it.each([
    ["json", '{"id": {{id}}, "o": {}, "a": [ ]}', 2, '{\n  "id": {{id}},\n  "o": {},\n  "a": []\n}'],
    ["json", '{"id": {{id}}, "o": {}, "a": [ ]}', 4, '{\n    "id": {{id}},\n    "o": {},\n    "a": []\n}'],
    ["xml", "<a><b/></a>", 4, "<a>\n    <b/>\n</a>"],
    [
      "html",
      '<div><p>{{greeting}}</p><a href="{{url}}">x</a></div>',
      2,
      '<div>\n  <p>{{greeting}}</p><a href="{{url}}">x</a>\n</div>',
    ],
    ["javascript", "function f(){return {{value}}}", 4, "function f() {\n    return {{value}}\n}"],
    ["javascript", "function f(){return {{value}}}", 2, "function f() {\n  return {{value}}\n}"],
    // A body that already holds the placeholder stem keeps it as written.
    ["javascript", "const __qrvvar0__ = {{a}};", 2, "const __qrvvar0__ = {{a}};"],
  ] as const)("%s %j at indent %i", (language, text, indent, formatted) => {
    expect(beautifyBody(language, text, indent)).toBe(formatted);
  });

  it.each([
    ["text", '{"a":1}'],
    ["json", '{"a":1,}'],
    ["xml", "<a><b></a>"],
    ["html", "<div><span>"],
    ["javascript", "function f( {"],
  ])("leaves %s %j unchanged", (language, text) => {
    expect(beautifyBody(language, text, 2)).toBe(text);
  });
});

describe("variable spans", () => {
  it("masks spans with underscores of the same length", () => {
    expect(maskVariables("a{{b}}c{{x\ny}}{{open")).toBe("a_____c_______{{open");
  });

  it("grows the placeholder stem past anything the text holds", () => {
    const seen: string[] = [];
    const text = "__qrvvar __qrvvar_ {{a}} {{b\n}}";
    const result = withPlaceholders(text, (body) => {
      seen.push(body);
      return body.toUpperCase().replace(/__QRVVAR__(\d+)__/g, "__qrvvar__$1__");
    });
    expect(seen).toEqual(["__qrvvar __qrvvar_ __qrvvar__0__ __qrvvar__1__"]);
    expect(result).toBe("__QRVVAR __QRVVAR_ {{a}} {{b\n}}");
  });

  it("numbers many spans without mixing them up", () => {
    const text = Array.from({ length: 12 }, (_, i) => `{{v${i}}}`).join(" ");
    expect(withPlaceholders(text, (body) => body)).toBe(text);
  });
});

describe("positionText", () => {
  it.each([
    ["abc", 0, "line 1, column 1"],
    ["abc", 3, "line 1, column 4"],
    ["a\nbc", 2, "line 2, column 1"],
    ["a\nbc", 1, "line 1, column 2"],
    ["a\n\nb", 3, "line 3, column 1"],
    // "\r" is an ordinary character, and columns count UTF-16 units.
    ["a\r\nb", 1, "line 1, column 2"],
    ["a\rb", 2, "line 1, column 3"],
    ["😀x", 2, "line 1, column 3"],
  ])("%j at %i is %s", (text, offset, position) => {
    expect(positionText(text, offset)).toBe(position);
  });
});

describe("bodyStatus", () => {
  it.each([
    ["json", '{"a" 1}', false, "Invalid JSON: line 1, column 6: Expected ':'"],
    ["json", '{\n"x": 1,\n"ab"1\n}', false, "Invalid JSON: line 3, column 5: Expected ':'"],
    ["json", '{"id": {{id}}}', true, "Valid JSON"],
    ["xml", "<a/>", true, "Valid XML"],
    ["xml", "<a>\n  <b>\n</a>", false, "Invalid XML: line 3, column 1: Expected </b> but found </a>"],
    ["html", "<p>", true, "Valid HTML"],
    ["html", "<div>", false, "Invalid HTML: line 1, column 1: Unclosed <div>"],
    ["javascript", "x()", true, "Valid JavaScript"],
    ["javascript", "x(", false, "Invalid JavaScript: line 1, column 3: Syntax error"],
  ])("%s %j", (language, text, valid, status) => {
    expect(bodyStatus(language, text)).toEqual({ valid, text: status });
  });

  it.each([
    ["json", " \n\t"],
    ["text", "anything"],
  ])("shows nothing for %s %j", (language, text) => {
    expect(bodyStatus(language, text)).toBeNull();
  });
});

describe("lintSource", () => {
  it("exists only for checked languages, one per language", () => {
    expect(lintSource("text")).toBeUndefined();
    expect(lintSource("json")).toBe(lintSource("json"));
    expect(lintSource("json")).not.toBe(lintSource("xml"));
  });

  it.each([
    ["json", '{"a" 1}', [{ from: 5, to: 6, message: "Expected ':'" }]],
    // A problem at the very end gets a mark clamped to the text.
    ["json", '{"a":', [{ from: 5, to: 5, message: "Expected a value" }]],
    ["xml", "<a/><b/>", [{ from: 4, to: 5, message: "Only one root element is allowed" }]],
    ["html", "<div>", [{ from: 0, to: 1, message: "Unclosed <div>" }]],
    ["javascript", "x(", [{ from: 2, to: 2, message: "Syntax error" }]],
    ["json", "  \n ", []],
    ["xml", "<a/>", []],
  ])("%s %j", (language, text, marks) => {
    expect(lintSource(language)!(text)).toEqual(marks);
  });
});
