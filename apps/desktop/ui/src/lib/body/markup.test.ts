import { describe, expect, it } from "vitest";
import { buildXmlTree, checkHtml, checkXml, tokenizeMarkup } from "./markup";

describe("checkXml problems", () => {
  it.each([
    ["<a>x & y</a>", 5, "Invalid entity"],
    ["<a>&amp; &#65; &#x41; &é.1; &#x;</a>", 28, "Invalid entity"],
    ["<a>&#X41;</a>", 3, "Invalid entity"],
    ["<a><!-- x</a>", 3, "Unclosed comment"],
    ["<a><![CDATA[x</a>", 3, "Unclosed CDATA section"],
    ['<?xml version="1.0"', 0, "Unclosed processing instruction"],
    ['<!DOCTYPE a [ <!ENTITY x ">"> ]', 0, "Expected '>'"],
    ['<a b="1"c="2"/>', 8, "Expected '>'"],
    ['<a b="1"', 8, "Expected '>'"],
    ['<a 1="x"/>', 3, "Expected '>'"],
    ["<a></a b>", 7, "Expected '>'"],
    ["<a>< b</a>", 3, "Expected a tag name"],
    ["<a></ a>", 3, "Expected a tag name"],
    ["<1a/>", 0, "Expected a tag name"],
    ["<a b />", 5, "Expected '=' after attribute name"],
    ["<a b=1/>", 5, "Expected a quoted attribute value"],
    ['<a b="1/>', 5, "Unclosed attribute value"],
    ["<a b='1\"/>", 5, "Unclosed attribute value"],
    ["<a/><b/>", 4, "Only one root element is allowed"],
    ["</b>", 0, "Unexpected </b>"],
    ["<a/></a>", 4, "Unexpected </a>"],
    ["<a></b>", 3, "Expected </a> but found </b>"],
    ["<A></a>", 3, "Expected </A> but found </a>"],
    ["<a/>  x", 6, "Unexpected text outside the root element"],
    ["\n x<a/>", 2, "Unexpected text outside the root element"],
    ["<a/><![CDATA[x]]>", 4, "Unexpected text outside the root element"],
    ["<a><b>", 3, "Unclosed <b>"],
    ["<a><b></b>", 0, "Unclosed <a>"],
    ["<!-- only a comment -->", 23, "Expected a root element"],
    ["", 0, "Expected a root element"],
    ["  \n", 3, "Expected a root element"],
  ])("%j fails at %i with %s", (text, offset, message) => {
    expect(checkXml(text, 2)).toEqual({ ok: false, offset, message });
  });

  it.each([
    // The tree problem comes from tokens read before the tokeniser stopped.
    ["<a></b><c", 3, "Expected </a> but found </b>"],
    ["<a/><b/><!--", 4, "Only one root element is allowed"],
    // An open element is not reported when the text was not read to the end.
    ['<a><b x="1', 8, "Unclosed attribute value"],
    ["<!-- x", 0, "Unclosed comment"],
  ])("%j reports the tree before the tokeniser: %i %s", (text, offset, message) => {
    expect(checkXml(text, 2)).toEqual({ ok: false, offset, message });
  });

  it.each([
    ['<é:ü-1.x a="&"/>'],
    ["<𝒜 _b='x' c:d=\"y\"></𝒜>"],
    ['<!DOCTYPE a [ <!ENTITY x "]>"> ]>\n<a>&x;</a>'],
    ["<a\n  b = '1'\n/>"],
  ])("accepts %j", (text) => {
    expect(checkXml(text, 2).ok).toBe(true);
  });
});

describe("checkXml pretty-printing", () => {
  const document =
    '<?xml version="1.0"?>\n<!-- head --><root a="1"  b=\'2\'><item><leaf/></item><empty>\n  </empty><!--c--><x></x></root>';
  it.each([
    [
      document,
      2,
      '<?xml version="1.0"?>\n<!-- head -->\n<root a="1"  b=\'2\'>\n  <item>\n    <leaf/>\n  </item>\n  <empty></empty>\n  <!--c-->\n  <x></x>\n</root>',
    ],
    [
      document,
      4,
      '<?xml version="1.0"?>\n<!-- head -->\n<root a="1"  b=\'2\'>\n    <item>\n        <leaf/>\n    </item>\n    <empty></empty>\n    <!--c-->\n    <x></x>\n</root>',
    ],
    // Mixed content keeps its inner source, line breaks and all; only the start tag is indented.
    [
      "<root>\n<p>Hello <b>world</b>\n   &amp; more</p></root>",
      2,
      "<root>\n  <p>Hello <b>world</b>\n   &amp; more</p>\n</root>",
    ],
    ["<a><c><![CDATA[<x>]]></c></a>", 4, "<a>\n    <c><![CDATA[<x>]]></c>\n</a>"],
    ["<a>  text  </a>", 2, "<a>  text  </a>"],
    ["<a/>\n\n<!-- end -->\n", 2, "<a/>\n<!-- end -->"],
    ["<a><!--\n  multi\n--></a>", 2, "<a>\n  <!--\n  multi\n-->\n</a>"],
  ])("%j at indent %i", (text, indent, pretty) => {
    expect(checkXml(text, indent)).toEqual({ ok: true, pretty });
  });
});

describe("tokenizeMarkup", () => {
  it("gives spans, names and self-closing marks", () => {
    expect(tokenizeMarkup('<a x="1"><b/>t</a>', "xml")).toEqual({
      tokens: [
        { kind: "start", from: 0, to: 9, name: "a", selfClosing: false },
        { kind: "start", from: 9, to: 13, name: "b", selfClosing: true },
        { kind: "text", from: 13, to: 14 },
        { kind: "end", from: 14, to: 18, name: "a" },
      ],
    });
  });

  it("keeps the tokens read before a problem", () => {
    const result = tokenizeMarkup("<a><!-- x", "xml");
    expect(result.tokens).toEqual([{ kind: "start", from: 0, to: 3, name: "a", selfClosing: false }]);
    expect(result.problem).toEqual({ offset: 3, message: "Unclosed comment" });
    expect(buildXmlTree("<a><!-- x", result).problem).toBeUndefined();
  });

  it.each([
    ["<script>if (a < b) {}</SCRIPT>", ["start", "text", "end"]],
    ["<style></style>", ["start", "end"]],
    ["<title><b></title>", ["start", "text", "end"]],
    ["<script>never closed <p>", ["start", "text"]],
    ["<script/><p>", ["start", "start"]],
    ["a < b <3", ["text", "text", "text"]],
    ["<![CDATA[x]]>", ["doctype"]],
    ["<?php echo 1 ?>", ["pi"]],
  ])("reads HTML %j as %j", (text, kinds) => {
    const result = tokenizeMarkup(text, "html");
    expect(result.problem).toBeUndefined();
    expect(result.tokens.map((token) => token.kind)).toEqual(kinds);
  });
});

describe("checkHtml", () => {
  it.each([
    ["<div><p>one<p>two</div>"],
    ["<ul><li>a<li>b</ul>"],
    ["<table><tr><td>1<td>2</table>"],
    ['<img src="a.png"><br><hr/><input disabled>'],
    ["<script>if (a < b && c > d) { x = '</div>'; }</script>"],
    ["<Script>a<b</SCRIPT>"],
    ["<textarea><p></textarea>"],
    ["<DIV></div>"],
    ["hello <b>world</b> and more"],
    ["<p>a</p><p>b</p>"],
    ["a < b"],
    ["&bogus; & more"],
    ["<!DOCTYPE html><html><head><title>x</title><body><p>text"],
    ['<a href={{url}} {{attrs}} data-x={{ a > b }} class=plain>x</a>'],
    ["<div / class=a></div>"],
    ["<div></div junk>"],
    ["<![CDATA[x]]>"],
    ["<?php echo 1 ?>"],
    [""],
  ])("accepts %j", (text) => {
    expect(checkHtml(text)).toBeUndefined();
  });

  it.each([
    ["<div><p>text", 0, "Unclosed <div>"],
    ["<div><span>", 5, "Unclosed <span>"],
    ["<script>x", 0, "Unclosed <script>"],
    ["<div></span></div>", 5, "Unexpected </span>"],
    ["<p></SPAN>", 3, "Unexpected </SPAN>"],
    ["<br></br>", 4, "Unexpected </br>"],
    ["<div><span></div>", 11, "Expected </span> but found </div>"],
    ["<div><SPAN></DIV>", 11, "Expected </SPAN> but found </DIV>"],
    // The top element is named even when it may be left open.
    ["<div><span><p></div>", 14, "Expected </p> but found </div>"],
    ["<!-- x", 0, "Unclosed comment"],
    ["<?x", 0, "Unclosed processing instruction"],
    ['<div class="a"', 14, "Expected '>'"],
    ["<!DOCTYPE html", 0, "Expected '>'"],
    ["<div></div", 10, "Expected '>'"],
    ["<a =b>", 3, "Expected '>'"],
    ['<div class="a>', 11, "Unclosed attribute value"],
    // A stack problem wins over a later tokeniser problem, which wins over an open element.
    ['<div></span><p class="x', 5, "Unexpected </span>"],
    ['<div><p class="x', 14, "Unclosed attribute value"],
  ])("%j fails at %i with %s", (text, offset, message) => {
    expect(checkHtml(text)).toEqual({ offset, message });
  });
});
