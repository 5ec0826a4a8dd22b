import type { FormatResult, Problem } from "./types";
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

/**
 * What a walk over valid JSON reports, in reading order; offsets are into the text. A
 * printer builds its output from these: a line break follows `open` and `comma` and
 * precedes the bracket of `close`, each at the depth given.
 */
export interface JsonSink {
  /** A member's key, `"…"`; a colon follows it in the text. */
  key(start: number, end: number): void;
  /** A string, number, literal or variable span, to print as written. */
  value(start: number, end: number): void;
  /** An empty object or array ("{}" or "[]", whatever whitespace stands between). */
  empty(start: number, end: number, pair: "{}" | "[]"): void;
  /** A container with items opens at `at`; its items stand at `depth`. */
  open(at: number, bracket: "{" | "[", depth: number): void;
  /** The comma at `at`; the next item stands at `depth`. */
  comma(at: number, depth: number): void;
  /** The closing bracket at `at`, standing at `depth` (the container's own). */
  close(at: number, bracket: "}" | "]", depth: number): void;
}

/**
 * Walks a JSON text, reporting what it reads to the sink, and answers the first problem,
 * or undefined when the text is valid. With `variables`, a `{{…}}` span is accepted where a
 * value starts with "{". Containers are kept on an explicit stack so deep nesting cannot
 * overflow the call stack; nothing is allocated per token.
 */
export function walkJson(text: string, variables: boolean, sink: JsonSink): Problem | undefined {
  // Closing brackets of the containers open around the current position.
  const open: ("}" | "]")[] = [];
  let pos = 0;

  const fail = (message: string): Problem => ({ offset: pos, message });

  // Reads `"key" :` of the next member of the innermost object; a message on failure.
  const readKey = (): string | undefined => {
    pos = scanJsonWhitespace(text, pos);
    const end = scanJsonString(text, pos);
    if (end < 0) {
      return text[pos] === '"' ? "Unterminated or invalid string" : "Expected a property name in double quotes";
    }
    sink.key(pos, end);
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
    if (variableEnd >= 0) {
      sink.value(pos, variableEnd);
      pos = variableEnd;
    } else if (c === "{" || c === "[") {
      const start = pos;
      const close = c === "{" ? "}" : "]";
      pos = scanJsonWhitespace(text, pos + 1);
      if (text[pos] !== close) {
        open.push(close);
        sink.open(start, c, open.length);
        if (close === "}") {
          const problem = readKey();
          if (problem) return fail(problem);
        }
        continue;
      }
      pos++;
      sink.empty(start, pos, c === "{" ? "{}" : "[]");
    } else if (c === '"') {
      const end = scanJsonString(text, pos);
      if (end < 0) return fail("Unterminated or invalid string");
      sink.value(pos, end);
      pos = end;
    } else {
      let end = scanJsonNumber(text, pos);
      if (end < 0) end = scanJsonLiteral(text, pos);
      if (end < 0) return fail("Expected a value");
      sink.value(pos, end);
      pos = end;
    }

    // After a value: the next item of its container, or the container's end, which
    // ends a value of the container around it.
    for (;;) {
      const close = open.at(-1);
      pos = scanJsonWhitespace(text, pos);
      if (!close) {
        if (pos < text.length) return fail("Unexpected text after the JSON");
        return undefined;
      }
      if (text[pos] === ",") {
        sink.comma(pos, open.length);
        pos++;
        if (close === "}") {
          const problem = readKey();
          if (problem) return fail(problem);
        }
        break;
      }
      if (text[pos] !== close) return fail(`Expected ',' or '${close}'`);
      open.pop();
      sink.close(pos, close, open.length);
      pos++;
    }
  }
}

function joinPieces(pieces: (string | number)[], unit: string): string {
  const breaks: string[] = [];
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i]!;
    if (typeof piece === "number") pieces[i] = breaks[piece] ??= "\n" + unit.repeat(piece);
  }
  return pieces.join("");
}

/**
 * Checks a JSON text and pretty-prints it. Strings, numbers and literals print as
 * written and duplicate keys are kept, so the output differs from the input only in
 * whitespace. The output is written as the text is read, in pieces joined once at the
 * end, so a body of megabytes costs one pass.
 */
export function checkJson(text: string, options: CheckJsonOptions = {}): FormatResult {
  // The printed pieces; a number stands for a line break and the indentation of that
  // depth, written out only once the text has parsed (a failing text of deep nesting
  // would otherwise build an indentation per level for nothing).
  const out: (string | number)[] = [];
  const problem = walkJson(text, options.variables ?? false, {
    key: (start, end) => void out.push(text.slice(start, end), ": "),
    value: (start, end) => void out.push(text.slice(start, end)),
    empty: (_start, _end, pair) => void out.push(pair),
    open: (_at, bracket, depth) => void out.push(bracket, depth),
    comma: (_at, depth) => void out.push(",", depth),
    close: (_at, bracket, depth) => void out.push(depth, bracket),
  });
  if (problem) return { ok: false, ...problem };
  return { ok: true, pretty: joinPieces(out, " ".repeat(options.indent ?? 2)) };
}
