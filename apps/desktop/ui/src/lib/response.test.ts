import { describe, expect, it } from "vitest";
import { checkJson } from "./body/json";
import { buildBodyDocument, fromAnswer, rowCount, toAnswer } from "./bodyDocument";
import { printedLineText, printedLineTokens } from "./printedJson";
import { textRows } from "./lines";
import {
  bodyFacts,
  decodeBody,
  formatSize,
  headerValue,
  imageType,
  isPdf,
  jsonColouring,
  jsonTokens,
  jsonTokensIn,
  prettyIfJson,
  responseKind,
  sentBodyText,
  statusClass,
  withBaseTag,
} from "./response";

const base64 = (bytes: number[] | string) =>
  btoa(typeof bytes === "string" ? bytes : String.fromCharCode(...bytes));
const utf8Base64 = (text: string) => base64(String.fromCharCode(...new TextEncoder().encode(text)));

describe("statusClass and formatSize", () => {
  it.each([
    [0, "1xx"], [101, "1xx"], [204, "2xx"], [301, "3xx"], [404, "4xx"], [599, "5xx"], [600, "5xx"], [999, "5xx"],
  ])("status %i is %s", (status, expected) => {
    expect(statusClass(status)).toBe(expected);
  });

  it.each([
    [0, "0 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1536, "1.5 KB"], [1048575, "1024.0 KB"], [1048576, "1.0 MB"], [10 * 1048576 + 52429, "10.1 MB"],
  ])("%i bytes show as %s", (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });
});

describe("decodeBody", () => {
  it.each([
    ["UTF-8 without a charset", utf8Base64("grüße €"), undefined, "grüße €"],
    ["ISO-8859-1 by its charset", base64([0x67, 0x72, 0xfc, 0xdf, 0x65]), "text/plain; charset=iso-8859-1", "grüße"],
    ["a quoted charset, any letter case", base64([0xe9]), 'text/plain; CHARSET = "Windows-1252"', "é"],
    ["an unknown charset falls back to UTF-8", utf8Base64("ü"), "text/plain; charset=x-nonsense", "ü"],
    ["an empty charset falls back to UTF-8", utf8Base64("ü"), "text/plain; charset=", "ü"],
    ["invalid UTF-8 becomes replacement characters", base64([0x61, 0xff, 0x62]), "text/plain", "a\uFFFDb"],
    ["UTF-16LE by its charset", base64([0x68, 0, 0x69, 0]), "text/plain; charset=utf-16le", "hi"],
    ["text that is not base64 is empty", "*not base64*", undefined, ""],
  ])("%s", (_, body, contentType, expected) => {
    expect(decodeBody(body, contentType)).toBe(expected);
  });
});

describe("headerValue", () => {
  it("finds the first header of a name without letter case", () => {
    const headers: [string, string][] = [["Set-Cookie", "a"], ["content-TYPE", "text/html"], ["Content-Type", "x"]];
    expect(headerValue(headers, "Content-Type")).toBe("text/html");
    expect(headerValue(headers, "accept")).toBeUndefined();
  });
});

describe("imageType", () => {
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48];
  it.each([
    ["a PNG served as octet-stream", png, "application/octet-stream", "image/png"],
    ["any image type its Content-Type names", "<svg/>", "Image/SVG+XML; charset=utf-8", "image/svg+xml"],
    ["JPEG", [0xff, 0xd8, 0xff, 0xe0], undefined, "image/jpeg"],
    ["GIF87a", "GIF87a....", undefined, "image/gif"],
    ["GIF89a", "GIF89a....", undefined, "image/gif"],
    ["WebP", "RIFF\u0000\u0000\u0000\u0000WEBPVP8 ", undefined, "image/webp"],
    ["RIFF that is no WebP", "RIFF\u0000\u0000\u0000\u0000WAVEfmt ", undefined, undefined],
    ["AVIF", "\u0000\u0000\u0000\u001cftypavif", undefined, "image/avif"],
    ["an AVIF sequence", "\u0000\u0000\u0000\u001cftypavis", undefined, "image/avif"],
    ["BMP", "BM\u0010\u0000\u0000\u0000\u0000\u0000\u0000\u0000", undefined, "image/bmp"],
    ["BM without its zero bytes", "BMW is a car", undefined, undefined],
    ["an icon", [0, 0, 1, 0, 1, 0], undefined, "image/x-icon"],
    ["an icon header with no images", [0, 0, 1, 0, 0, 0], undefined, undefined],
    ["too short for an icon", [0, 0, 1, 0, 1], undefined, undefined],
    ["JSON", '{"a":1}', "application/json", undefined],
    ["nothing", "", undefined, undefined],
  ])("%s", (_, bytes, contentType, expected) => {
    expect(imageType(base64(bytes), contentType)).toBe(expected);
  });
});

describe("responseKind", () => {
  it.each([
    ["a PDF by its mark", "%PDF-1.7", undefined, "pdf"],
    ["a PDF by its type", "", "application/pdf", "pdf"],
    ["HTML by its type", "{}", "text/html; charset=utf-8", "html"],
    ["JSON by its type", "not json", "application/problem+json", "json"],
    ["a JSON array without a type", "  \n[1]", undefined, "json"],
    ["an empty body without a type", "", undefined, "plain"],
    ["text", "hello", "text/plain", "plain"],
  ])("%s opens in %s", (_, text, contentType, expected) => {
    expect(responseKind(text, contentType, base64(text))).toBe(expected);
  });

  it("an image type wins over HTML and JSON", () => {
    expect(responseKind("{}", "image/svg+xml", base64("{}"))).toBe("image");
  });

  it("reads a large body's kind from its start, past leading whitespace", () => {
    const spaced = utf8Base64(" ".repeat(10_000) + '{"a":1}');
    expect(bodyFacts({ headers: [], body: spaced }).kind).toBe("json");
    const pdf = utf8Base64("%PDF-1.4\n" + "x".repeat(10_000));
    expect(bodyFacts({ headers: [], body: pdf })).toMatchObject({ kind: "pdf", pdf: true, image: undefined });
  });

  it.each([
    ["%PDF-1.4", undefined, true],
    ["x", "Application/PDF", true],
    ["x%PDF-", "text/plain", false],
  ])("isPdf %j %j", (text, contentType, expected) => {
    expect(isPdf(text, contentType)).toBe(expected);
  });
});

describe("prettyIfJson", () => {
  it.each([
    ['{"a":[1,2]}', undefined, 2, '{\n  "a": [\n    1,\n    2\n  ]\n}'],
    ['{"a":1}', undefined, 4, '{\n    "a": 1\n}'],
    // Only JSON is printed: by its type or its look.
    ["1", "application/json", 2, "1"],
    ["1", "text/plain", 2, "1"],
    ['"s"', "text/plain", 2, '"s"'],
    // JSON that does not parse shows as it is.
    ['{"a":', "application/json", 2, '{"a":'],
  ])("%j (%s, indent %i)", (text, contentType, indent, expected) => {
    expect(prettyIfJson(text, contentType, indent)).toBe(expected);
  });
});

describe("jsonTokens", () => {
  const shape = (text: string) => jsonTokens(text).map((t) => `${t.kind}:${t.text}`);
  it.each([
    ["", []],
    ["plain text", ["plain:plain text"]],
    ['{"a": "b"}', ["punct:{", 'key:"a"', "punct::", "plain: ", 'string:"b"', "punct:}"]],
    // A key is a string followed by whitespace (line breaks too) and a colon.
    ['{"k"\n : 1}', ["punct:{", 'key:"k"', "plain:\n ", "punct::", "plain: ", "number:1", "punct:}"]],
    ["[true, null, -1.5e3]", ["punct:[", "literal:true", "punct:,", "plain: ", "literal:null", "punct:,", "plain: ", "number:-1.5e3", "punct:]"]],
    // The scan ends at the first character that starts no token; the rest is one plain token.
    ["[1, oops, 2]", ["punct:[", "number:1", "punct:,", "plain: ", "plain:oops, 2]"]],
    ['["open', ["punct:[", 'plain:"open']],
  ])("%j", (text, expected) => {
    expect(shape(text)).toEqual(expected);
  });
});

describe("colouring row by row", () => {
  // Each character's colour is the same whether the whole text is coloured at once or row by
  // row, with long lines cut into rows in the middle of tokens.
  const colours = (tokens: { kind: string; text: string }[]) =>
    tokens.flatMap((token) => [...token.text].filter((c) => c !== "\n").map(() => token.kind));
  it.each([
    '{\n  "a": "' + "x".repeat(50) + '",\n  "b": [1, true]\n}',
    '[{"k": "' + "y".repeat(30) + '"},   null, oops "z"\n{"after": 1}]',
    '{"key"\n:\n"value"}',
  ])("%#", (text) => {
    const rows = textRows(text, 7);
    const colouring = jsonColouring(text, rows.starts);
    const byRow = [];
    for (let row = 0; row < rows.count; row++) {
      const start = rows.starts[row]!;
      byRow.push(...jsonTokensIn(text, colouring.anchors.get(row) ?? start, rows.ends[row]!, colouring.limit, start));
    }
    expect(colours(byRow)).toEqual(colours(jsonTokens(text)));
  });
});

describe("body documents", () => {
  const build = (text: string, mode: "plain" | "json", indent = 2) =>
    buildBodyDocument({ base64: utf8Base64(text), contentType: undefined, mode, indent });
  const shownLines = (document: ReturnType<typeof build>) =>
    Array.from({ length: rowCount(document) }, (_, row) =>
      document.kind === "printed"
        ? printedLineText(document.text, document.lines, row, document.indent)
        : document.text.slice(document.rows.starts[row], document.rows.ends[row]),
    );

  // The JSON view's lines, built from ranges of the original text, are the lines checkJson prints.
  it.each([
    ['{"a":{"b":[1,{"c":null}]},"d":[]  ,"e":{ \n }}', 2],
    ['{"a":{"b":[1,{"c":null}]},"d":[]  ,"e":{ \n }}', 4],
    ['  [ {"k" :\t"v" , "n":-1.5E+3}, [ ], true ]  ', 2],
    ['{"s":"a:b,c{d}[e]","t":"\\"quoted\\""}', 2],
    [' "top" ', 4],
    ["[[[[]]]]", 2],
    ['[{"id":1,"tags":["x","y"],"nested":{"deep":{"deeper":[false]}}}]', 4],
  ])("%j at indent %i", (text, indent) => {
    const document = build(text, "json", indent);
    expect(document.kind).toBe("printed");
    const printed = checkJson(text, { indent });
    expect(printed.ok && shownLines(document).join("\n")).toBe(printed.ok && printed.pretty);
  });

  it("colours the printed lines: keys, values and punctuation, a space after each colon", () => {
    const document = build('{"a" :[1,"x"]}', "json");
    if (document.kind !== "printed") throw new Error("not printed");
    const line = printedLineTokens(document.text, document.lines, 1, 2).map((t) => `${t.kind}:${t.text}`);
    expect(line).toEqual(["plain:  ", 'key:"a"', "punct::", "plain: ", "punct:["]);
  });

  it("shows text that is not JSON as it is, coloured as far as it goes", () => {
    const document = build("[1, x]\n2", "json");
    expect(document).toMatchObject({ kind: "text", colouring: { limit: 4 } });
    expect(shownLines(document)).toEqual(["[1, x]", "2"]);
  });

  it("leaves the plain view as it is and uncoloured", () => {
    const document = build('{"a":1}\n', "plain");
    expect(document).toMatchObject({ kind: "text", text: '{"a":1}\n', colouring: null });
    expect(shownLines(document)).toEqual(['{"a":1}', ""]);
  });

  it("crosses to another thread and back unchanged", () => {
    for (const document of [build('{"a":[1,2]}', "json", 4), build("[1, x]", "json"), build("plain", "plain")]) {
      expect(fromAnswer(toAnswer(7, document))).toEqual(document);
    }
  });
});

describe("withBaseTag", () => {
  it.each([
    ["<p>x</p>", "http://h.test/a?b=1&c", '<base href="http://h.test/a?b=1&amp;c"><p>x</p>'],
    ['  <!DOCTYPE html>\n<html>', 'http://h.test/"<', '  <!DOCTYPE html><base href="http://h.test/&quot;&lt;">\n<html>'],
    ["<BASE href='/x'><p>", "http://h.test/", "<BASE href='/x'><p>"],
    ["<base>", "http://h.test/", "<base>"],
    // "<basement>" is no base element.
    ["<basement/>", "http://h.test/", '<base href="http://h.test/"><basement/>'],
  ])("%j", (html, url, expected) => {
    expect(withBaseTag(html, url)).toBe(expected);
  });
});

describe("sentBodyText", () => {
  it.each([
    [{ mode: "none" } as const, ""],
    [{ mode: "bytes", value: { content: utf8Base64('{"a":1}'), contentType: "application/json" } } as const, '{\n    "a": 1\n}'],
    [{ mode: "bytes", value: { content: utf8Base64("plain ü") } } as const, "plain ü"],
    [{ mode: "form", value: [["a", "1"], ["b", ""]] } as { mode: "form"; value: [string, string][] }, "a=1\nb="],
    [
      { mode: "multipart", value: [["t", "v"], { key: "f", src: "/tmp/a.png" }] } as {
        mode: "multipart";
        value: ([string, string] | { key: string; src: string })[];
      },
      "t=v\nf=@/tmp/a.png",
    ],
  ])("%#", (body, expected) => {
    expect(sentBodyText(body, 4)).toBe(expected);
  });
});
