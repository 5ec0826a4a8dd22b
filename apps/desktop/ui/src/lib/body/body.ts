import beautify from "js-beautify";
import { checkJavaScript } from "./javascript";
import { checkJson } from "./json";
import { checkHtml, checkXml } from "./markup";
import type { Problem } from "./types";
import { maskVariables, withPlaceholders } from "./variables";

/** The raw body languages that are checked ("text" never is). */
export type CheckedLanguage = "json" | "xml" | "html" | "javascript";

export const languageLabels: Record<CheckedLanguage, string> = {
  json: "JSON",
  xml: "XML",
  html: "HTML",
  javascript: "JavaScript",
};

function isChecked(language: string): language is CheckedLanguage {
  return Object.hasOwn(languageLabels, language);
}

function isBlank(text: string): boolean {
  return text.trim() === "";
}

/** The first problem of a raw body, or undefined when it has none or its language is not checked. */
export function checkBody(language: string, text: string): Problem | undefined {
  switch (language) {
    case "json": {
      const result = checkJson(text, { variables: true });
      return result.ok ? undefined : { offset: result.offset, message: result.message };
    }
    case "xml": {
      const result = checkXml(text, 2);
      return result.ok ? undefined : { offset: result.offset, message: result.message };
    }
    case "html":
      return checkHtml(text);
    case "javascript":
      // Same length, so the parser's offsets are offsets into the body.
      return checkJavaScript(maskVariables(text));
    default:
      return undefined;
  }
}

/** The body formatted with `indent` spaces per level; unchanged when it has a problem. */
export function beautifyBody(language: string, text: string, indent: 2 | 4): string {
  if (checkBody(language, text)) return text;
  const options = { indent_size: indent, indent_char: " " };
  switch (language) {
    case "json": {
      const result = checkJson(text, { variables: true, indent });
      return result.ok ? result.pretty : text;
    }
    case "xml": {
      const result = checkXml(text, indent);
      return result.ok ? result.pretty : text;
    }
    case "html":
      return withPlaceholders(text, (body) => beautify.html(body, options));
    case "javascript":
      return withPlaceholders(text, (body) => beautify.js(body, options));
    default:
      return text;
  }
}

/** "line L, column C" of an offset; lines split at "\n" only, columns count UTF-16 units. */
export function positionText(text: string, offset: number): string {
  let line = 1;
  let lineStart = 0;
  for (let at = text.indexOf("\n"); at >= 0 && at < offset; at = text.indexOf("\n", at + 1)) {
    line++;
    lineStart = at + 1;
  }
  return `line ${line}, column ${offset - lineStart + 1}`;
}

export interface BodyStatus {
  valid: boolean;
  text: string;
}

/** The raw body toolbar's status line; null when none is shown (unchecked language or blank body). */
export function bodyStatus(language: string, text: string): BodyStatus | null {
  if (!isChecked(language) || isBlank(text)) return null;
  const label = languageLabels[language];
  const problem = checkBody(language, text);
  if (!problem) return { valid: true, text: `Valid ${label}` };
  return {
    valid: false,
    text: `Invalid ${label}: ${positionText(text, problem.offset)}: ${problem.message}`,
  };
}

/** One error mark of the code editor. */
export interface LintMark {
  from: number;
  to: number;
  message: string;
}

export type LintSource = (text: string) => LintMark[];

// One stable function per language, so an editor's extensions do not change identity
// on every render.
const lintSources = new Map<CheckedLanguage, LintSource>();

/** The lint source of a raw language, or undefined for languages that are not checked. */
export function lintSource(language: string): LintSource | undefined {
  if (!isChecked(language)) return undefined;
  let source = lintSources.get(language);
  if (!source) {
    source = (text) => {
      if (isBlank(text)) return [];
      const problem = checkBody(language, text);
      if (!problem) return [];
      return [{ from: problem.offset, to: Math.min(problem.offset + 1, text.length), message: problem.message }];
    };
    lintSources.set(language, source);
  }
  return source;
}
