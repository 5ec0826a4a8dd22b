// What the page reads out of a run record: the body decoded by its charset and classified, JSON
// coloured and pretty-printed, the HTML preview's base, the request as sent, status and size
// texts. Everything works on the record alone; nothing here asks the native side.
import { checkJson, scanJsonLiteral, scanJsonNumber, scanJsonString, scanJsonWhitespace } from "./body/json";
import type { PreparedBody } from "./model";

/** "2xx" and the like: the hundreds of the status, clamped to 1..5. */
export function statusClass(status: number): string {
  const hundreds = Math.min(5, Math.max(1, Math.floor(status / 100)));
  return `${hundreds}xx`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** The value of the first header of that name, compared without letter case. */
export function headerValue(headers: readonly (readonly [string, string])[], name: string): string | undefined {
  const wanted = name.toLowerCase();
  return headers.find(([key]) => key.toLowerCase() === wanted)?.[1];
}

/** The first character after leading whitespace opens an object or an array. */
export function looksLikeJson(text: string): boolean {
  return /^\s*[{[]/.test(text);
}

// ---- Decoding ---------------------------------------------------------------------------------

interface Base64Decoder {
  fromBase64?: (text: string) => Uint8Array;
}

/** The bytes of a base64 text; a text that is not base64 gives no bytes. */
export function base64Bytes(base64: string): Uint8Array {
  try {
    const native = (Uint8Array as unknown as Base64Decoder).fromBase64;
    if (native) return native(base64);
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return new Uint8Array(0);
  }
}

/** The charset named in a Content-Type, or undefined. */
export function charsetOf(contentType: string | undefined): string | undefined {
  const match = contentType === undefined ? null : /charset\s*=\s*"?([^";\s]*)/i.exec(contentType);
  return match ? match[1] : undefined;
}

function decoderFor(charset: string | undefined): TextDecoder {
  if (charset !== undefined) {
    try {
      return new TextDecoder(charset);
    } catch {
      // a label the web view does not know: UTF-8 below
    }
  }
  return new TextDecoder("utf-8");
}

/**
 * The body as text in the charset of its Content-Type; an unknown or missing charset decodes as
 * UTF-8. Invalid sequences become replacement characters; nothing fails.
 */
export function decodeBody(base64: string, contentType: string | undefined): string {
  return decoderFor(charsetOf(contentType)).decode(base64Bytes(base64));
}

// ---- Classification ---------------------------------------------------------------------------

export function isPdf(text: string, contentType: string | undefined): boolean {
  return (contentType ?? "").toLowerCase().includes("application/pdf") || text.startsWith("%PDF-");
}

function startsWithBytes(bytes: Uint8Array, at: number, expected: readonly number[]): boolean {
  if (bytes.length < at + expected.length) return false;
  return expected.every((byte, i) => bytes[at + i] === byte);
}

const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));

const signatures: { type: string; matches: (b: Uint8Array) => boolean }[] = [
  { type: "image/png", matches: (b) => startsWithBytes(b, 0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]) },
  { type: "image/jpeg", matches: (b) => startsWithBytes(b, 0, [0xff, 0xd8, 0xff]) },
  { type: "image/gif", matches: (b) => startsWithBytes(b, 0, ascii("GIF87a")) || startsWithBytes(b, 0, ascii("GIF89a")) },
  { type: "image/webp", matches: (b) => startsWithBytes(b, 0, ascii("RIFF")) && startsWithBytes(b, 8, ascii("WEBP")) },
  {
    type: "image/avif",
    matches: (b) => startsWithBytes(b, 4, ascii("ftyp")) && (startsWithBytes(b, 8, ascii("avif")) || startsWithBytes(b, 8, ascii("avis"))),
  },
  { type: "image/bmp", matches: (b) => startsWithBytes(b, 0, ascii("BM")) && startsWithBytes(b, 6, [0, 0, 0, 0]) },
  {
    type: "image/x-icon",
    matches: (b) => startsWithBytes(b, 0, [0, 0, 1, 0]) && b.length >= 6 && (b[4] !== 0 || b[5] !== 0),
  },
];

/**
 * The image type of a body: any image type its Content-Type names, else the type its first bytes
 * show; undefined when it is no image.
 */
export function imageType(base64: string, contentType: string | undefined): string | undefined {
  const main = (contentType ?? "").split(";")[0]!.trim().toLowerCase();
  if (main.startsWith("image/")) return main;
  const head = base64Bytes(base64.slice(0, 16));
  return signatures.find((signature) => signature.matches(head))?.type;
}

export type BodyView = "plain" | "html" | "json" | "pdf" | "image";

/** The view a new response's body opens in. */
export function responseKind(text: string, contentType: string | undefined, base64: string): BodyView {
  const type = (contentType ?? "").toLowerCase();
  if (isPdf(text, contentType)) return "pdf";
  if (imageType(base64, contentType) !== undefined) return "image";
  if (type.includes("html")) return "html";
  if (type.includes("json") || looksLikeJson(text)) return "json";
  return "plain";
}

/** JSON printed with `indent` spaces; any other text, or JSON that does not parse, as it is. */
export function prettyIfJson(text: string, contentType: string | undefined, indent = 2): string {
  if (!(contentType ?? "").toLowerCase().includes("json") && !looksLikeJson(text)) return text;
  const result = checkJson(text, { indent });
  return result.ok ? result.pretty : text;
}

// ---- JSON colouring ---------------------------------------------------------------------------

export type JsonTokenKind = "plain" | "key" | "string" | "number" | "literal" | "punct";

export interface JsonToken {
  kind: JsonTokenKind;
  text: string;
}

const punctuation = new Set(["{", "}", "[", "]", ",", ":"]);

/**
 * Where colouring gives up: the offset of the first character that starts no JSON token (the rest
 * of the text from there is one plain token), or the text's length. A text that does not look
 * like JSON gives up at 0.
 */
export function jsonColourLimit(text: string): number {
  return jsonColouring(text, []).limit;
}

export interface JsonColouring {
  limit: number;
  /** For a row that starts inside a token: that token's start, by the row's index. */
  anchors: Map<number, number>;
}

/**
 * One pass over a whole text that a view colours row by row: the colouring limit, and where the
 * token of each given row start begins. `rowStarts` must be ascending. Nothing per token is kept,
 * so it runs over a body of megabytes once.
 */
export function jsonColouring(text: string, rowStarts: ArrayLike<number>): JsonColouring {
  const anchors = new Map<number, number>();
  if (!looksLikeJson(text)) return { limit: 0, anchors };
  let row = 0;
  let pos = 0;
  while (pos < text.length) {
    const end = jsonTokenEnd(text, pos);
    if (end < 0) return { limit: pos, anchors };
    while (row < rowStarts.length && rowStarts[row]! < end) {
      // A row that starts inside whitespace can be scanned from its own start.
      if (rowStarts[row]! > pos && !isJsonSpace(text.charCodeAt(pos))) anchors.set(row, pos);
      row++;
    }
    pos = end;
  }
  return { limit: text.length, anchors };
}

export function isJsonSpace(c: number): boolean {
  return c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d;
}

/** End of the JSON token at `pos`, or -1 when none starts there. */
export function jsonTokenEnd(text: string, pos: number): number {
  const space = scanJsonWhitespace(text, pos);
  if (space > pos) return space;
  const c = text[pos]!;
  if (c === '"') return scanJsonString(text, pos);
  if (punctuation.has(c)) return pos + 1;
  const number = scanJsonNumber(text, pos);
  if (number >= 0) return number;
  return scanJsonLiteral(text, pos);
}

/** The kind of the token from `pos` to `end`; a string is a key when a colon follows it. */
export function jsonTokenKind(text: string, pos: number, end: number): JsonTokenKind {
  const c = text[pos]!;
  if (c === " " || c === "\t" || c === "\n" || c === "\r") return "plain";
  if (c === '"') return text[scanJsonWhitespace(text, end)] === ":" ? "key" : "string";
  if (punctuation.has(c)) return "punct";
  if (c === "t" || c === "f" || c === "n") return "literal";
  return "number";
}

/**
 * The coloured tokens of `text` from `clip` to `to`, given the colouring limit of the whole text.
 * The scan starts at `from`, which must start a token or lie inside a whitespace run (every line
 * start does, since no token but whitespace holds a line break); tokens are cut to the range.
 * Keys look past `to` for their colon.
 */
export function jsonTokensIn(text: string, from: number, to: number, limit: number, clip = from): JsonToken[] {
  const tokens: JsonToken[] = [];
  let pos = from;
  const colouredEnd = Math.min(to, limit);
  while (pos < colouredEnd) {
    const end = jsonTokenEnd(text, pos);
    if (end > clip) tokens.push({ kind: jsonTokenKind(text, pos, end), text: text.slice(Math.max(pos, clip), Math.min(end, to)) });
    pos = end;
  }
  const rest = Math.max(pos, clip);
  if (rest < to) tokens.push({ kind: "plain", text: text.slice(rest, to) });
  return tokens;
}

/** The tokens of a whole text for colouring; a text that does not look like JSON is one plain token. */
export function jsonTokens(text: string): JsonToken[] {
  if (text === "") return [];
  return jsonTokensIn(text, 0, text.length, jsonColourLimit(text));
}

// ---- Preview and the request as sent ----------------------------------------------------------

function escapeAttribute(text: string): string {
  return text.replaceAll("&", "&amp;").replaceAll('"', "&quot;").replaceAll("<", "&lt;");
}

/**
 * The HTML with a base element for the request's URL, so its relative links and images resolve
 * against the request's host; a document that has a base element of its own stays as it is.
 */
export function withBaseTag(html: string, url: string): string {
  if (/<base[\s>]/i.test(html)) return html;
  const base = `<base href="${escapeAttribute(url)}">`;
  const doctype = /^\s*<!doctype[^>]*>/i.exec(html);
  if (!doctype) return base + html;
  const at = doctype[0].length;
  return html.slice(0, at) + base + html.slice(at);
}

/** The body of the request as sent, as text: decoded bytes (JSON pretty), or one line per field. */
export function sentBodyText(body: PreparedBody, indent: number): string {
  switch (body.mode) {
    case "none":
      return "";
    case "bytes": {
      const text = decodeBody(body.value.content, body.value.contentType);
      return prettyIfJson(text, body.value.contentType, indent);
    }
    case "form":
      return body.value.map(([key, value]) => `${key}=${value}`).join("\n");
    case "multipart":
      return body.value.map((field) => (Array.isArray(field) ? `${field[0]}=${field[1]}` : `${field.key}=@${field.src}`)).join("\n");
  }
}

// ---- A response at a glance -------------------------------------------------------------------

/** How much of a body is decoded to tell its kind: a PDF's mark and JSON's first bracket are near the start. */
const leadingBase64 = 4096;

/**
 * The start of the decoded body, enough to tell its kind; the whole body when its start is all
 * whitespace (the first bracket of JSON may come later).
 */
export function leadingText(base64: string, contentType: string | undefined): string {
  if (base64.length <= leadingBase64) return decodeBody(base64, contentType);
  const lead = decodeBody(base64.slice(0, leadingBase64), contentType);
  return lead.trim() === "" ? decodeBody(base64, contentType) : lead;
}

export interface BodyFacts {
  contentType: string | undefined;
  pdf: boolean;
  /** The image type, when the body is an image. */
  image: string | undefined;
  /** The view the body opens in. */
  kind: BodyView;
}

/** What the viewer needs to know of a body before it shows it, read from its start only. */
export function bodyFacts(response: { headers: [string, string][]; body: string }): BodyFacts {
  const contentType = headerValue(response.headers, "content-type");
  const lead = leadingText(response.body, contentType);
  return {
    contentType,
    pdf: isPdf(lead, contentType),
    image: imageType(response.body, contentType),
    kind: responseKind(lead, contentType, response.body),
  };
}
