import type { FormatResult } from "./types";
import { variableSpanEnd } from "./variables";

// Hand-written on purpose: JSON.parse would reprint numbers and strings and drop
// duplicate keys, and it gives no usable position. The scanners below are the
// lexical patterns of the checker; each matches exactly at `pos` and answers the end
// of the match, or -1. They are loops rather than regular expressions because a
// long string body overflows the regular-expression engine's backtrack stack.

/** End of the run of JSON whitespace (space, tab, LF, CR only) starting at `pos`. */
export function scanJsonWhitespace(text: string, pos: number): number {
  while (pos < text.length) {
    const c = text.charCodeAt(pos);
    if (c !== 0x20 && c !== 0x09 && c !== 0x0a && c !== 0x0d) break;
    pos++;
  }
  return pos;
}

function isHexDigit(c: number): boolean {
  return (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);
}

function isDigit(c: number): boolean {
  return c >= 0x30 && c <= 0x39;
}

/** A double-quoted string with JSON escapes and no raw control characters. */
export function scanJsonString(text: string, pos: number): number {
  if (text[pos] !== '"') return -1;
  pos++;
  while (pos < text.length) {
    const c = text.charCodeAt(pos);
    if (c === 0x22) return pos + 1;
    if (c < 0x20) return -1;
    if (c !== 0x5c) {
      pos++;
      continue;
    }
    const escaped = text[pos + 1];
    if (escaped !== undefined && '"\\/bfnrt'.includes(escaped)) {
      pos += 2;
    } else if (escaped === "u") {
      for (let i = 2; i < 6; i++) if (!isHexDigit(text.charCodeAt(pos + i))) return -1;
      pos += 6;
    } else {
      return -1;
    }
  }
  return -1;
}

function scanDigits(text: string, pos: number): number {
  while (isDigit(text.charCodeAt(pos))) pos++;
  return pos;
}

/** -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? — optional parts only when complete. */
export function scanJsonNumber(text: string, pos: number): number {
  if (text[pos] === "-") pos++;
  if (text[pos] === "0") pos++;
  else if (isDigit(text.charCodeAt(pos))) pos = scanDigits(text, pos);
  else return -1;

  if (text[pos] === "." && isDigit(text.charCodeAt(pos + 1))) pos = scanDigits(text, pos + 1);

  if (text[pos] === "e" || text[pos] === "E") {
    let exponent = pos + 1;
    if (text[exponent] === "+" || text[exponent] === "-") exponent++;
    if (isDigit(text.charCodeAt(exponent))) pos = scanDigits(text, exponent);
  }
  return pos;
}

/** "true", "false" or "null"; what follows is not looked at, so "true1" stops after "true". */
export function scanJsonLiteral(text: string, pos: number): number {
  for (const literal of ["true", "false", "null"]) {
    if (text.startsWith(literal, pos)) return pos + literal.length;
  }
  return -1;
}

export interface CheckJsonOptions {
  /** Accept `{{name}}` spans where a value starts, copied as written. */
  variables?: boolean;
  indent?: number;
}

/** An object or array whose closing bracket has not been read yet. */
interface OpenContainer {
  close: "}" | "]";
  /** Printed members or items so far. */
  items: string[];
  /** Key of the member whose value is being read (objects only). */
  key: string;
}

/**
 * Checks a JSON text and pretty-prints it. Strings, numbers and literals print as
 * written and duplicate keys are kept, so the output differs from the input only in
 * whitespace. Containers are kept on an explicit stack so deep nesting cannot overflow
 * the call stack.
 */
export function checkJson(text: string, options: CheckJsonOptions = {}): FormatResult {
  const variables = options.variables ?? false;
  const unit = " ".repeat(options.indent ?? 2);
  const open: OpenContainer[] = [];
  let pos = 0;

  const fail = (message: string): FormatResult => ({ ok: false, offset: pos, message });

  // Reads `"key" :` of the next member of the innermost object; a message on failure.
  const readKey = (container: OpenContainer): string | undefined => {
    pos = scanJsonWhitespace(text, pos);
    const end = scanJsonString(text, pos);
    if (end < 0) {
      return text[pos] === '"' ? "Unterminated or invalid string" : "Expected a property name in double quotes";
    }
    container.key = text.slice(pos, end);
    pos = scanJsonWhitespace(text, end);
    if (text[pos] !== ":") return "Expected ':'";
    pos++;
    return undefined;
  };

  for (;;) {
    // Read one value; containers that open here are pushed and the loop reads their
    // first item.
    pos = scanJsonWhitespace(text, pos);
    const c = text[pos];
    const variableEnd = variables && c === "{" ? variableSpanEnd(text, pos) : -1;
    let value: string;
    if (variableEnd >= 0) {
      value = text.slice(pos, variableEnd);
      pos = variableEnd;
    } else if (c === "{" || c === "[") {
      const close = c === "{" ? "}" : "]";
      pos = scanJsonWhitespace(text, pos + 1);
      if (text[pos] !== close) {
        const container: OpenContainer = { close, items: [], key: "" };
        open.push(container);
        if (close === "}") {
          const problem = readKey(container);
          if (problem) return fail(problem);
        }
        continue;
      }
      pos++;
      value = c + close;
    } else if (c === '"') {
      const end = scanJsonString(text, pos);
      if (end < 0) return fail("Unterminated or invalid string");
      value = text.slice(pos, end);
      pos = end;
    } else {
      let end = scanJsonNumber(text, pos);
      if (end < 0) end = scanJsonLiteral(text, pos);
      if (end < 0) return fail("Expected a value");
      value = text.slice(pos, end);
      pos = end;
    }

    // Hand the value to its container; every container that closes here becomes a
    // value of the one around it.
    for (;;) {
      const container = open.at(-1);
      if (!container) {
        pos = scanJsonWhitespace(text, pos);
        if (pos < text.length) return fail("Unexpected text after the JSON");
        return { ok: true, pretty: value };
      }
      container.items.push(container.close === "}" ? container.key + ": " + value : value);
      pos = scanJsonWhitespace(text, pos);
      if (text[pos] === ",") {
        pos++;
        if (container.close === "}") {
          const problem = readKey(container);
          if (problem) return fail(problem);
        }
        break;
      }
      if (text[pos] !== container.close) return fail(`Expected ',' or '${container.close}'`);
      pos++;
      open.pop();
      const prefix = unit.repeat(open.length);
      const childPrefix = prefix + unit;
      const opening = container.close === "}" ? "{" : "[";
      value = opening + "\n" + childPrefix + container.items.join(",\n" + childPrefix) + "\n" + prefix + container.close;
    }
  }
}
