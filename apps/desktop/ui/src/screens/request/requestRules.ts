// The request editor's rules: query rows kept in step with the URL text, the variable marks of the
// URL field, the section a tab opens on, and the switch between body modes.
import type { Body, KeyValue, RequestItem, Variable } from "../../lib/model";
import { orphanKeys, type CurrentValues } from "../variables/currentValues";

export const methods = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"] as const;

export type RequestSection = "params" | "headers" | "body" | "auth" | "pre" | "tests" | "docs" | "settings";

export const requestSections: { id: RequestSection; label: string }[] = [
  { id: "params", label: "Params" },
  { id: "headers", label: "Headers" },
  { id: "body", label: "Body" },
  { id: "auth", label: "Auth" },
  { id: "pre", label: "Pre-request" },
  { id: "tests", label: "Post-response" },
  { id: "docs", label: "Docs" },
  { id: "settings", label: "Settings" },
];

export function isRequestSection(id: string | undefined): id is RequestSection {
  return requestSections.some((section) => section.id === id);
}

export type BodyMode = Body["mode"];

export const bodyModes: { mode: BodyMode; label: string }[] = [
  { mode: "none", label: "None" },
  { mode: "raw", label: "Raw" },
  { mode: "urlEncoded", label: "URL-encoded" },
  { mode: "formData", label: "Form data" },
];

export const rawLanguages = ["json", "text", "xml", "html", "javascript"] as const;

/** Names that are always known in the URL field: the send fills them in. */
export const dynamicVariableNames = ["$guid", "$timestamp", "$isoTimestamp", "$randomInt"];

// ---- Query rows -------------------------------------------------------------------------------

/**
 * The rows of the URL's query: the text after the first "?" up to the first "#" after it, split at
 * every "&", each piece a key before its first "=" and a value after it. Nothing is decoded; a URL
 * that ends in "?" has one empty row.
 */
export function parseQueryRows(url: string): KeyValue[] {
  const question = url.indexOf("?");
  if (question < 0) return [];
  const hash = url.indexOf("#", question + 1);
  const query = url.slice(question + 1, hash < 0 ? url.length : hash);
  return query.split("&").map((piece) => {
    const equals = piece.indexOf("=");
    const [key, value] = equals < 0 ? [piece, ""] : [piece.slice(0, equals), piece.slice(equals + 1)];
    return { key, value, enabled: true, description: "" };
  });
}

/**
 * The URL with its query written from the rows: the base (cut at its first "?"), "?" and the rows
 * joined by "&" (a row with an empty value as its key alone), then the fragment from the URL's
 * first "#". No rows drop the "?". Nothing is encoded.
 */
export function withQueryRows(url: string, rows: readonly KeyValue[]): string {
  const hash = url.indexOf("#");
  const fragment = hash < 0 ? "" : url.slice(hash);
  const beforeFragment = hash < 0 ? url : url.slice(0, hash);
  const question = beforeFragment.indexOf("?");
  const base = question < 0 ? beforeFragment : beforeFragment.slice(0, question);
  if (rows.length === 0) return base + fragment;
  const query = rows.map((row) => (row.value === "" ? row.key : `${row.key}=${row.value}`)).join("&");
  return `${base}?${query}${fragment}`;
}

// ---- URL field --------------------------------------------------------------------------------

export type UrlSegment = { kind: "text"; text: string } | { kind: "reference"; text: string; name: string; state: "ok" | "missing" };

/** The URL cut into plain runs and "{{name}}" references, each marked known or missing. */
export function urlSegments(url: string, known: ReadonlySet<string>): UrlSegment[] {
  const segments: UrlSegment[] = [];
  let at = 0;
  for (;;) {
    const open = url.indexOf("{{", at);
    const close = open < 0 ? -1 : url.indexOf("}}", open + 2);
    if (open < 0 || close < 0) {
      if (at < url.length) segments.push({ kind: "text", text: url.slice(at) });
      return segments;
    }
    if (open > at) segments.push({ kind: "text", text: url.slice(at, open) });
    const name = url.slice(open + 2, close).trim();
    const state = dynamicVariableNames.includes(name) || known.has(name) ? "ok" : "missing";
    segments.push({ kind: "reference", text: url.slice(open, close + 2), name, state });
    at = close + 2;
  }
}

/** One source of variables with the current values stored for it. */
export interface VariableSource {
  variables: readonly Variable[];
  values: CurrentValues;
}

/**
 * The names the URL field knows: of each source (globals, project, active environment), the key
 * of every enabled variable and every current value that belongs to no variable of that source.
 */
export function knownNames(sources: readonly VariableSource[]): Set<string> {
  const names = new Set<string>();
  for (const { variables, values } of sources) {
    for (const variable of variables) if (variable.enabled) names.add(variable.key);
    for (const key of orphanKeys([...variables], values)) names.add(key);
  }
  return names;
}

// ---- Sections and body modes ------------------------------------------------------------------

const blank = (text: string) => text.trim() === "";

/** The section a tab opens on when none was chosen: the first one that holds something. */
export function initialSection(request: RequestItem): RequestSection {
  if (parseQueryRows(request.url).some((row) => !blank(row.key))) return "params";
  const body = request.body;
  if (body.mode === "raw" && !blank(body.content)) return "body";
  if ((body.mode === "urlEncoded" || body.mode === "formData") && body.fields.some((row) => !blank(row.key))) return "body";
  if (request.headers.some((row) => !blank(row.key))) return "headers";
  if (request.auth.type === "bearer" || request.auth.type === "basic" || request.auth.type === "apiKey") return "auth";
  if (!blank(request.scripts.preRequest)) return "pre";
  if (!blank(request.scripts.test)) return "tests";
  return "params";
}

/** A form row without its file fields. */
function plainRow({ key, value, enabled, description }: KeyValue): KeyValue {
  return { key, value, enabled, description };
}

/**
 * The body after choosing another mode: raw always starts an empty JSON body; the form modes keep
 * the rows of the other form mode, URL-encoded without their file fields.
 */
export function switchBodyMode(body: Body, mode: BodyMode): Body {
  if (body.mode === mode) return body;
  const rows = body.mode === "urlEncoded" || body.mode === "formData" ? body.fields : [];
  switch (mode) {
    case "none":
      return { mode };
    case "raw":
      return { mode, content: "", language: "json" };
    case "urlEncoded":
      return { mode, fields: rows.map(plainRow) };
    case "formData":
      return { mode, fields: rows };
  }
}
