import { describe, expect, it } from "vitest";
import type { Body, KeyValue } from "../../lib/model";
import { request } from "../../test/fixtures";
import { initialSection, knownNames, parseQueryRows, switchBodyMode, urlSegments, withQueryRows } from "./requestRules";

const row = (key: string, value = ""): KeyValue => ({ key, value, enabled: true, description: "" });
const pairs = (rows: KeyValue[]) => rows.map((r) => [r.key, r.value]);

describe("parseQueryRows", () => {
  it.each([
    ["https://x.test/a", []],
    ["https://x.test/a?a=1&b", [["a", "1"], ["b", ""]]],
    // A trailing "?" is one empty row.
    ["https://x.test/a?", [["", ""]]],
    // The first "?" starts the query and the first "#" after it ends it; later ones are text.
    ["/a?q=1?x#top#more", [["q", "1?x"]]],
    ["/a#f?x=1", [["x", "1"]]],
    // Only the first "=" splits; nothing is decoded.
    ["/a?k=v=w&e%20x=%41", [["k", "v=w"], ["e%20x", "%41"]]],
    ["/a?&&", [["", ""], ["", ""], ["", ""]]],
    ["{{base}}/a?id={{id}}", [["id", "{{id}}"]]],
  ])("%s", (url, expected) => {
    expect(pairs(parseQueryRows(url))).toEqual(expected);
  });

  it("makes enabled rows without descriptions", () => {
    expect(parseQueryRows("/a?x=1")).toEqual([row("x", "1")]);
  });
});

describe("withQueryRows", () => {
  it.each([
    ["/a?a=1&b", [row("a", "1"), row("b", "2")], "/a?a=1&b=2"],
    ["/a?a=1&b", [], "/a"],
    ["/a?q=1#top", [row("q", "2")], "/a?q=2#top"],
    ["/a?q=1#top", [], "/a#top"],
    // A new row adds "?" (or "&") at once; an empty row writes nothing but its separator.
    ["/a", [row("")], "/a?"],
    ["/a?x", [row("x"), row("")], "/a?x&"],
    // Nothing is encoded.
    ["/a", [row("a b", "ä&")], "/a?a b=ä&"],
    // The base is cut at its first "?", the fragment starts at the URL's first "#".
    ["/a?x=1?y#f#g", [row("z")], "/a?z#f#g"],
    ["/a#f?x=1", [row("k", "v")], "/a?k=v#f?x=1"],
  ])("%s with %j", (url, rows, expected) => {
    expect(withQueryRows(url, rows)).toBe(expected);
  });

  it("gives back the URL it parsed, rows unchanged", () => {
    for (const url of ["/a?a=1&b", "/a?", "/a?x=1#f", "/a?&x=&y=2"]) {
      const rows = parseQueryRows(url);
      // "x=" reads as x with an empty value and writes back as x alone.
      expect(withQueryRows(url, rows)).toBe(url.replace("x=&", "x&"));
    }
  });
});

describe("urlSegments", () => {
  const known = new Set(["base", "id"]);
  const shape = (url: string) => urlSegments(url, known).map((s) => (s.kind === "text" ? s.text : `[${s.text}:${s.state}]`));
  it.each([
    ["", []],
    ["https://x.test", ["https://x.test"]],
    ["{{base}}/a/{{nope}}", ["[{{base}}:ok]", "/a/", "[{{nope}}:missing]"]],
    // Names are trimmed; the dynamic names are always known.
    ["{{ $guid }}{{$timestamp}}{{$isoTimestamp}}{{$randomInt}}", ["[{{ $guid }}:ok]", "[{{$timestamp}}:ok]", "[{{$isoTimestamp}}:ok]", "[{{$randomInt}}:ok]"]],
    // An unclosed reference is text to the end.
    ["/a/{{id}}/{{open", ["/a/", "[{{id}}:ok]", "/{{open"]],
    ["}}{{id}}", ["}}", "[{{id}}:ok]"]],
    ["{{{id}}}", ["[{{{id}}:missing]", "}"]],
  ])("%j", (url, expected) => {
    expect(shape(url)).toEqual(expected);
  });
});

describe("knownNames", () => {
  it("takes enabled keys and current values that belong to no variable of their source", () => {
    const names = knownNames([
      { variables: [{ key: "g", value: "", enabled: true, secret: false }], values: { scripted: "1" } },
      {
        variables: [
          { key: "off", value: "", enabled: false, secret: false },
          { id: "v1", key: "byId", value: "", enabled: false, secret: false },
        ],
        // A value of a disabled variable, under its key or its id, does not make it known.
        values: { off: "x", v1: "y", orphan: "z" },
      },
      { variables: [], values: {} },
    ]);
    expect([...names].sort()).toEqual(["g", "orphan", "scripted"]);
  });
});

describe("initialSection", () => {
  it.each([
    ["an empty request", {}, "params"],
    ["a query with a key", { url: "/a?x=1" }, "params"],
    ["a query of blank keys only", { url: "/a?&= 1", headers: [row("H")] }, "headers"],
    ["a raw body", { body: { mode: "raw", content: " {} ", language: "json" } as Body, headers: [row("H")] }, "body"],
    ["a blank raw body", { body: { mode: "raw", content: "  ", language: "json" } as Body }, "params"],
    ["form rows with a key", { body: { mode: "formData", fields: [row(""), row("f")] } as Body }, "body"],
    ["form rows with blank keys", { body: { mode: "urlEncoded", fields: [row(" ")] } as Body }, "params"],
    ["a header", { headers: [row(""), row("Accept")] }, "headers"],
    ["bearer auth", { auth: { type: "bearer", token: "" } as const }, "auth"],
    ["no auth", { auth: { type: "noAuth" } as const }, "params"],
    ["a pre-request script", { scripts: { preRequest: "x", test: "y" } }, "pre"],
    ["only a test script", { scripts: { preRequest: " \n", test: "qrv.test()" } }, "tests"],
  ])("%s opens on %s", (_, fields, expected) => {
    expect(initialSection(request("r", "r", fields))).toBe(expected);
  });
});

describe("switchBodyMode", () => {
  const file: KeyValue = { key: "f", value: "", enabled: true, description: "d", type: "file", src: "/tmp/x" };
  it.each<[string, Body, Body["mode"], Body]>([
    ["form data to URL-encoded drops file fields", { mode: "formData", fields: [file, row("t", "1")] }, "urlEncoded", { mode: "urlEncoded", fields: [{ key: "f", value: "", enabled: true, description: "d" }, row("t", "1")] }],
    ["URL-encoded to form data keeps rows", { mode: "urlEncoded", fields: [row("a")] }, "formData", { mode: "formData", fields: [row("a")] }],
    ["raw to raw keeps the content", { mode: "raw", content: "<a/>", language: "xml" }, "raw", { mode: "raw", content: "<a/>", language: "xml" }],
    ["form data to raw starts an empty JSON body", { mode: "formData", fields: [row("a")] }, "raw", { mode: "raw", content: "", language: "json" }],
    ["raw to form data starts without rows", { mode: "raw", content: "x", language: "text" }, "formData", { mode: "formData", fields: [] }],
    ["anything to none", { mode: "urlEncoded", fields: [row("a")] }, "none", { mode: "none" }],
  ])("%s", (_, body, mode, expected) => {
    const result = switchBodyMode(body, mode);
    expect(result).toEqual(expected);
  });
});
