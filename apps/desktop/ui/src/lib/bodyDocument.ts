// A response body made ready for the code view: decoded, cut into rows, and for the JSON view
// either printed (valid JSON, as printed lines over the original text) or coloured as it stands.
// `bodyWorker.ts` runs this on a worker thread for large bodies.
import { type PrintedLines, printedLines } from "./printedJson";
import { type JsonColouring, decodeBody, jsonColouring } from "./response";
import { type TextRows, textRows } from "./lines";

export type BodyDocumentMode = "plain" | "json";

export interface BodyDocumentRequest {
  base64: string;
  contentType: string | undefined;
  mode: BodyDocumentMode;
  indent: number;
}

export type BodyDocument =
  /** The text as it stands, in rows; coloured as JSON as far as it goes, or plain (colouring null). */
  | { kind: "text"; text: string; rows: TextRows; colouring: JsonColouring | null }
  /** Valid JSON in the JSON view, printed with `indent` spaces per level. */
  | { kind: "printed"; text: string; lines: PrintedLines; indent: number };

export function rowCount(document: BodyDocument): number {
  return document.kind === "text" ? document.rows.count : document.lines.count;
}

export function buildBodyDocument({ base64, contentType, mode, indent }: BodyDocumentRequest): BodyDocument {
  const text = decodeBody(base64, contentType);
  if (mode === "plain") return { kind: "text", text, rows: textRows(text), colouring: null };
  // The JSON view shows JSON printed, and anything else as it is (coloured as far as it looks
  // like JSON).
  const lines = printedLines(text);
  if (lines) return { kind: "printed", text, lines, indent };
  const rows = textRows(text);
  return { kind: "text", text, rows, colouring: jsonColouring(text, rows.starts) };
}

/** How much of a large body its preview decodes: a screenful and more. */
export const previewBase64Length = 64 * 1024;

/**
 * The first rows of a large body, from its start alone, to show while the whole is prepared: for
 * the JSON view the lines printed before the start runs out (the lines of valid JSON are the
 * same whether its end has been read or not), else the text's complete lines.
 */
export function buildPreviewDocument({ base64, contentType, mode, indent }: BodyDocumentRequest): BodyDocument {
  // A whole number of base64 groups; a character cut at the end only spoils the last line.
  const text = decodeBody(base64.slice(0, previewBase64Length - (previewBase64Length % 4)), contentType);
  if (mode === "json") {
    const lines = printedLines(text, true);
    if (lines && lines.count > 0) return { kind: "printed", text, lines, indent };
  }
  const rows = textRows(text);
  const complete = { starts: rows.starts.subarray(0, Math.max(1, rows.count - 1)), ends: rows.ends.subarray(0, Math.max(1, rows.count - 1)) };
  return { kind: "text", text, rows: { ...complete, count: complete.starts.length }, colouring: null };
}

// ---- Across threads ---------------------------------------------------------------------------

// A body crosses to the worker, and its text back, in parts: each message is copied on the
// page's thread, and parts keep every copy short, so input is answered between them.

/** Characters per message part; a multiple of 4, so base64 parts decode on their own. */
export const partLength = 1 << 20;

/** The page's messages to the worker: the body's base64 in parts, the last one with the rest. */
export type WorkerRequest =
  | { id: number; part: string; last: false }
  | { id: number; part: string; last: true; contentType: string | undefined; mode: BodyDocumentMode; indent: number };

/** The worker's messages: the text in parts, then the rest of the document without its text. */
export type WorkerMessage = { id: number; textPart: string } | { id: number; answer: WorkerAnswer };

/** `text` in parts of `partLength`. */
export function textParts(text: string): string[] {
  const parts: string[] = [];
  for (let at = 0; at < text.length; at += partLength) parts.push(text.slice(at, at + partLength));
  return parts;
}

/** A document as the worker posts it: typed arrays travel without a copy, maps as pairs. */
export type WorkerAnswer = { id: number } & (
  | { kind: "text"; text: string; starts: Uint32Array; ends: Uint32Array; count: number; limit: number | null; anchors: [number, number][] }
  | { kind: "printed"; text: string; starts: Uint32Array; ends: Uint32Array; depths: Uint32Array; count: number; indent: number }
);

export function toAnswer(id: number, document: BodyDocument): WorkerAnswer {
  if (document.kind === "printed") {
    const { starts, ends, depths, count } = document.lines;
    return { id, kind: "printed", text: document.text, starts, ends, depths, count, indent: document.indent };
  }
  const { text, rows, colouring } = document;
  return {
    id,
    kind: "text",
    text,
    starts: rows.starts,
    ends: rows.ends,
    count: rows.count,
    limit: colouring ? colouring.limit : null,
    anchors: colouring ? [...colouring.anchors] : [],
  };
}

/** The buffers an answer can hand over instead of copying. */
export function transferables(answer: WorkerAnswer): ArrayBuffer[] {
  const buffers = [answer.starts.buffer, answer.ends.buffer];
  if (answer.kind === "printed") buffers.push(answer.depths.buffer);
  return buffers as ArrayBuffer[];
}

export function fromAnswer(answer: WorkerAnswer): BodyDocument {
  if (answer.kind === "printed") {
    const { text, starts, ends, depths, count, indent } = answer;
    return { kind: "printed", text, lines: { starts, ends, depths, count }, indent };
  }
  return {
    kind: "text",
    text: answer.text,
    rows: { starts: answer.starts, ends: answer.ends, count: answer.count },
    colouring: answer.limit === null ? null : { limit: answer.limit, anchors: new Map(answer.anchors) },
  };
}
