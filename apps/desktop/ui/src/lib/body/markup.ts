import type { FormatResult, Problem } from "./types";
import { variableSpanEnd } from "./variables";

export type MarkupMode = "xml" | "html";

export interface MarkupToken {
  kind: "start" | "end" | "text" | "comment" | "cdata" | "pi" | "doctype";
  /** Source span of the whole token. */
  from: number;
  to: number;
  /** Tag name as written (start and end tags). */
  name?: string;
  /** A start tag written with "/>". */
  selfClosing?: boolean;
}

export interface TokenizeResult {
  /** The tokens read before the first problem (all of them when there is none). */
  tokens: MarkupToken[];
  problem?: Problem;
}

/** HTML elements that never take an end tag. */
export const htmlVoidElements: ReadonlySet<string> = new Set([
  "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr",
]);

/** HTML elements whose content is not markup. */
export const htmlRawTextElements: ReadonlySet<string> = new Set(["script", "style", "textarea", "title"]);

/** HTML elements that may be left open. */
export const htmlOptionalCloseElements: ReadonlySet<string> = new Set([
  "html", "head", "body", "p", "li", "dt", "dd", "option", "optgroup",
  "tr", "td", "th", "thead", "tbody", "tfoot", "colgroup", "caption", "rt", "rp",
]);

// HTML names compare ignoring ASCII case only; full Unicode case folding would make
// names equal that a browser keeps apart.
function asciiLower(name: string): string {
  return name.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

// Sticky patterns: each matches exactly at `lastIndex`. XML names need the Unicode
// letter and digit classes, hence the "u" flag.
const xmlName = /[\p{L}_:][\p{L}\p{Nd}_.:-]*/uy;
const htmlName = /[^\p{White_Space}"'<>/=]+/uy;
const htmlUnquotedValue = /[^\p{White_Space}"'<>=`]+/uy;
const whitespace = /\p{White_Space}+/uy;
const entityReference = /&(?:[\p{L}_:][\p{L}\p{Nd}_.:-]*|#[0-9]+|#x[0-9a-fA-F]+);/uy;
const blank = /^\p{White_Space}*$/u;

/** End of the match of a sticky pattern at `pos`, or -1. */
function matchAt(pattern: RegExp, text: string, pos: number): number {
  pattern.lastIndex = pos;
  return pattern.test(text) ? pattern.lastIndex : -1;
}

function skipWhitespace(text: string, pos: number): number {
  const end = matchAt(whitespace, text, pos);
  return end < 0 ? pos : end;
}

function isAsciiLetter(c: string | undefined): boolean {
  return c !== undefined && /^[A-Za-z]$/.test(c);
}

function isBlank(text: string, token: MarkupToken): boolean {
  return blank.test(text.slice(token.from, token.to));
}

/**
 * Splits XML or HTML into tokens in one forward pass, stopping at the first problem.
 * It is deliberately lenient where a browser is (HTML) and strict where an XML parser
 * is, so the status line agrees with what the server will most likely say.
 */
export function tokenizeMarkup(text: string, mode: MarkupMode): TokenizeResult {
  const xml = mode === "xml";
  const tokens: MarkupToken[] = [];
  let problem: Problem | undefined;
  let pos = 0;

  const fail = (offset: number, message: string): undefined => {
    problem = { offset, message };
    return undefined;
  };

  // Adds a token that ends at the first `terminator` after `searchFrom`, or fails.
  const delimited = (kind: MarkupToken["kind"], searchFrom: number, terminator: string, message: string): void => {
    const at = text.indexOf(terminator, searchFrom);
    if (at < 0) return fail(pos, message);
    tokens.push({ kind, from: pos, to: at + terminator.length });
    pos = at + terminator.length;
  };

  // A declaration ends at the first ">" outside quotes and brackets, which lets an
  // internal DTD subset (and HTML's "<![CDATA[...]]>") through as one token.
  const declaration = (): void => {
    let quote = "";
    let bracketed = false;
    for (let i = pos + 2; i < text.length; i++) {
      const c = text[i];
      if (quote) {
        if (c === quote) quote = "";
      } else if (c === '"' || c === "'") {
        quote = c;
      } else if (c === "[") {
        bracketed = true;
      } else if (c === "]") {
        bracketed = false;
      } else if (c === ">" && !bracketed) {
        tokens.push({ kind: "doctype", from: pos, to: i + 1 });
        pos = i + 1;
        return;
      }
    }
    fail(pos, "Expected '>'");
  };

  // Reads the attributes up to the end of a start tag; answers whether it ended with
  // "/>", or undefined after a problem.
  const attributes = (): boolean | undefined => {
    for (;;) {
      const before = pos;
      pos = skipWhitespace(text, pos);
      if (pos >= text.length) return fail(pos, "Expected '>'");
      if (text.startsWith("/>", pos)) {
        pos += 2;
        return true;
      }
      if (text[pos] === ">") {
        pos++;
        return false;
      }
      if (!xml && text[pos] === "/") {
        pos++;
        continue;
      }

      let nameEnd: number;
      if (xml) {
        nameEnd = pos === before ? -1 : matchAt(xmlName, text, pos);
      } else {
        nameEnd = variableSpanEnd(text, pos);
        if (nameEnd < 0) nameEnd = matchAt(htmlName, text, pos);
      }
      if (nameEnd < 0) return fail(pos, "Expected '>'");
      pos = skipWhitespace(text, nameEnd);

      if (text[pos] !== "=") {
        if (xml) return fail(pos, "Expected '=' after attribute name");
        continue;
      }
      pos = skipWhitespace(text, pos + 1);
      const quote = text[pos];
      if (quote === '"' || quote === "'") {
        const close = text.indexOf(quote, pos + 1);
        if (close < 0) return fail(pos, "Unclosed attribute value");
        pos = close + 1;
      } else if (xml) {
        return fail(pos, "Expected a quoted attribute value");
      } else {
        let end = variableSpanEnd(text, pos);
        if (end < 0) end = matchAt(htmlUnquotedValue, text, pos);
        if (end >= 0) pos = end;
      }
    }
  };

  // Reads a tag at `pos`; false when, in HTML, the "<" starts no tag and is text.
  const tag = (): boolean => {
    const from = pos;
    const isEnd = text[pos + 1] === "/";
    const nameFrom = pos + (isEnd ? 2 : 1);
    if (!xml && !isAsciiLetter(text[nameFrom])) return false;
    const nameEnd = matchAt(xml ? xmlName : htmlName, text, nameFrom);
    if (nameEnd < 0) {
      fail(from, "Expected a tag name");
      return true;
    }
    const name = text.slice(nameFrom, nameEnd);
    pos = nameEnd;

    if (isEnd) {
      pos = skipWhitespace(text, pos);
      let close = text[pos] === ">" ? pos : -1;
      if (close < 0 && !xml) close = text.indexOf(">", pos);
      if (close < 0) {
        fail(pos, "Expected '>'");
        return true;
      }
      pos = close + 1;
      tokens.push({ kind: "end", from, to: pos, name });
      return true;
    }

    const selfClosing = attributes();
    if (selfClosing === undefined) return true;
    tokens.push({ kind: "start", from, to: pos, name, selfClosing });

    if (!xml && !selfClosing && htmlRawTextElements.has(asciiLower(name))) {
      // The content runs to the matching end tag in any letter case. Without the "u"
      // flag the "i" flag folds ASCII letters only, as the name comparison wants.
      const endTag = new RegExp("</" + name, "gi");
      endTag.lastIndex = pos;
      const close = endTag.exec(text)?.index ?? text.length;
      if (close > pos) tokens.push({ kind: "text", from: pos, to: close });
      pos = close;
    }
    return true;
  };

  // Reads the markup at a "<"; false when it turns out to be text.
  const markup = (): boolean => {
    if (text.startsWith("<!--", pos)) delimited("comment", pos + 4, "-->", "Unclosed comment");
    else if (xml && text.startsWith("<![CDATA[", pos)) delimited("cdata", pos + 9, "]]>", "Unclosed CDATA section");
    else if (text.startsWith("<?", pos)) delimited("pi", pos + 2, xml ? "?>" : ">", "Unclosed processing instruction");
    else if (text.startsWith("<!", pos)) declaration();
    else return tag();
    return true;
  };

  while (pos < text.length && !problem) {
    if (text[pos] === "<" && markup()) continue;
    const from = pos;
    let to = text.indexOf("<", pos + 1);
    if (to < 0) to = text.length;
    if (xml) {
      for (let amp = text.indexOf("&", from); amp >= 0 && amp < to; amp = text.indexOf("&", amp + 1)) {
        if (matchAt(entityReference, text, amp) < 0) {
          fail(amp, "Invalid entity");
          break;
        }
      }
      if (problem) break;
    }
    tokens.push({ kind: "text", from, to });
    pos = to;
  }
  return problem ? { tokens, problem } : { tokens };
}

/** An XML element: its start tag, its end tag (none when self-closed) and its children. */
export interface XmlElement {
  kind: "element";
  start: MarkupToken;
  end: MarkupToken | null;
  children: XmlNode[];
}

/** An element, or one token that is not a tag (text, comment, cdata, pi, doctype). */
export type XmlNode = XmlElement | MarkupToken;

export interface XmlTree {
  roots: XmlNode[];
  problem?: Problem;
}

/** Builds the element tree over the tokens in one pass; stops at the first problem. */
export function buildXmlTree(text: string, tokenized: TokenizeResult): XmlTree {
  const roots: XmlNode[] = [];
  const open: XmlElement[] = [];
  let seenRoot = false;

  const add = (node: XmlNode): void => {
    const parent = open.at(-1);
    if (parent) parent.children.push(node);
    else roots.push(node);
  };

  for (const token of tokenized.tokens) {
    const parent = open.at(-1);
    if (token.kind === "start") {
      if (!parent && seenRoot) {
        return { roots, problem: { offset: token.from, message: "Only one root element is allowed" } };
      }
      const element: XmlElement = { kind: "element", start: token, end: null, children: [] };
      add(element);
      seenRoot = true;
      if (!token.selfClosing) open.push(element);
    } else if (token.kind === "end") {
      if (!parent) return { roots, problem: { offset: token.from, message: `Unexpected </${token.name}>` } };
      if (parent.start.name !== token.name) {
        const message = `Expected </${parent.start.name}> but found </${token.name}>`;
        return { roots, problem: { offset: token.from, message } };
      }
      parent.end = token;
      open.pop();
    } else if (!parent && (token.kind === "text" || token.kind === "cdata")) {
      if (token.kind === "text" && isBlank(text, token)) continue;
      const offset = token.kind === "text" ? skipWhitespace(text, token.from) : token.from;
      return { roots, problem: { offset, message: "Unexpected text outside the root element" } };
    } else {
      add(token);
    }
  }

  // An unclosed element or a missing root is only news when the text was read to the end.
  if (!tokenized.problem) {
    const innermost = open.at(-1);
    if (innermost) {
      return { roots, problem: { offset: innermost.start.from, message: `Unclosed <${innermost.start.name}>` } };
    }
    if (!seenRoot) return { roots, problem: { offset: text.length, message: "Expected a root element" } };
  }
  return { roots };
}

/**
 * Prints one node at `level`. Only indentation between elements changes: tags,
 * attributes, comments and mixed content are copied as written, so the printer can
 * never re-escape or reorder what the user wrote.
 */
export function printXmlNode(text: string, node: XmlNode, level: number, unit: string): string {
  const prefix = unit.repeat(level);
  const source = (token: MarkupToken): string => text.slice(token.from, token.to);
  if (node.kind !== "element") return prefix + source(node);
  if (!node.end) return prefix + source(node.start);

  const counted = node.children.filter((child) => child.kind !== "text" || !isBlank(text, child));
  if (counted.length === 0) return prefix + source(node.start) + source(node.end);
  if (counted.some((child) => child.kind === "text" || child.kind === "cdata")) {
    return prefix + text.slice(node.start.from, node.end.to);
  }
  const lines = counted.map((child) => printXmlNode(text, child, level + 1, unit));
  return [prefix + source(node.start), ...lines, prefix + source(node.end)].join("\n");
}

/** Checks an XML text and, when it is well formed, indents it by `indent` spaces per level. */
export function checkXml(text: string, indent: number): FormatResult {
  const tokenized = tokenizeMarkup(text, "xml");
  const tree = buildXmlTree(text, tokenized);
  // The tree's problem comes from tokens before the tokeniser's, so it is reported first.
  const problem = tree.problem ?? tokenized.problem;
  if (problem) return { ok: false, ...problem };
  const unit = " ".repeat(indent);
  return { ok: true, pretty: tree.roots.map((root) => printXmlNode(text, root, 0, unit)).join("\n") };
}

/**
 * Checks HTML the way a browser forgives it: void elements need no end tag, optional-
 * close elements may stay open, and text outside elements, several roots or none are
 * fine. Entities are not checked.
 */
export function checkHtml(text: string): Problem | undefined {
  const tokenized = tokenizeMarkup(text, "html");
  const open: MarkupToken[] = [];
  for (const token of tokenized.tokens) {
    const name = asciiLower(token.name ?? "");
    if (token.kind === "start") {
      if (!token.selfClosing && !htmlVoidElements.has(name)) open.push(token);
    } else if (token.kind === "end") {
      let match = open.length - 1;
      while (match >= 0 && asciiLower(open[match]!.name!) !== name) match--;
      if (match < 0) return { offset: token.from, message: `Unexpected </${token.name}>` };
      const above = open.slice(match + 1);
      if (above.some((element) => !htmlOptionalCloseElements.has(asciiLower(element.name!)))) {
        return { offset: token.from, message: `Expected </${open.at(-1)!.name}> but found </${token.name}>` };
      }
      open.length = match;
    }
  }
  if (tokenized.problem) return tokenized.problem;
  for (let i = open.length - 1; i >= 0; i--) {
    const element = open[i]!;
    if (!htmlOptionalCloseElements.has(asciiLower(element.name!))) {
      return { offset: element.from, message: `Unclosed <${element.name}>` };
    }
  }
  return undefined;
}
