import { describe, expect, it } from "vitest";
import { externalLinkTarget } from "./markdownLinks";

describe("links in a rendered description", () => {
  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["http://example.com", "http://example.com"],
    ["mailto:team@example.com", "mailto:team@example.com"],
    ["javascript:alert(1)", null],
    ["#", null],
    ["/relative/page", null],
    ["docs.html", null],
    ["file:///etc/passwd", null],
    [null, null],
  ])("%s opens %s", (href, opened) => {
    expect(externalLinkTarget(href)).toBe(opened);
  });
});
