// JSON as the response's JSON view prints it, without building the printed text: each printed
// line is a range of the original text and a depth. A line shows its range's tokens with the
// whitespace between them dropped, a space after each colon, and the depth's indentation in
// front, which is exactly the line `checkJson` prints. For a body of megabytes this is one pass
// that allocates nothing per token, and the lines cross to the page's thread as two typed arrays.
import { walkJson } from "./body/json";
import { type JsonToken, isJsonSpace, jsonTokenEnd, jsonTokenKind } from "./response";

export interface PrintedLines {
  /** Where each line's first token starts in the text. */
  starts: Uint32Array;
  /** Where each line's last token ends. */
  ends: Uint32Array;
  depths: Uint32Array;
  count: number;
}

/**
 * The printed lines of a JSON text, or undefined when it is not valid JSON. With `partial`, the
 * text may be the start of a longer one: the answer is then the lines completed before the walk
 * stopped, valid or not.
 */
export function printedLines(text: string, partial = false): PrintedLines | undefined {
  let capacity = 1024;
  let starts = new Uint32Array(capacity);
  let ends = new Uint32Array(capacity);
  let depths = new Uint32Array(capacity);
  let count = 0;
  let lineStart = -1;
  let lineEnd = 0;
  let depth = 0;

  const grow = () => {
    capacity *= 2;
    const grown = [new Uint32Array(capacity), new Uint32Array(capacity), new Uint32Array(capacity)] as const;
    grown[0].set(starts);
    grown[1].set(ends);
    grown[2].set(depths);
    [starts, ends, depths] = grown;
  };
  const token = (start: number, end: number) => {
    if (lineStart < 0) lineStart = start;
    lineEnd = end;
  };
  const endLine = (nextDepth: number) => {
    if (count === capacity) grow();
    starts[count] = lineStart;
    ends[count] = lineEnd;
    depths[count] = depth;
    count++;
    lineStart = -1;
    depth = nextDepth;
  };

  const problem = walkJson(text, false, {
    key: token,
    value: token,
    empty: token,
    open: (at, _bracket, itemDepth) => {
      token(at, at + 1);
      endLine(itemDepth);
    },
    comma: (at, itemDepth) => {
      token(at, at + 1);
      endLine(itemDepth);
    },
    close: (at, _bracket, closeDepth) => {
      endLine(closeDepth);
      token(at, at + 1);
    },
  });
  if (problem && !partial) return undefined;
  if (!problem) endLine(0);
  return { starts: starts.subarray(0, count), ends: ends.subarray(0, count), depths: depths.subarray(0, count), count };
}

/** The coloured tokens of one printed line, its indentation first. */
export function printedLineTokens(text: string, lines: PrintedLines, line: number, indent: number): JsonToken[] {
  const tokens: JsonToken[] = [];
  const depth = lines.depths[line]!;
  if (depth > 0) tokens.push({ kind: "plain", text: " ".repeat(depth * indent) });
  const end = lines.ends[line]!;
  for (let pos = lines.starts[line]!; pos < end; ) {
    const next = jsonTokenEnd(text, pos);
    if (!isJsonSpace(text.charCodeAt(pos))) {
      const kind = jsonTokenKind(text, pos, next);
      tokens.push({ kind, text: text.slice(pos, next) });
      if (kind === "punct" && text[pos] === ":") tokens.push({ kind: "plain", text: " " });
    }
    pos = next;
  }
  return tokens;
}

/** The text of one printed line. */
export function printedLineText(text: string, lines: PrintedLines, line: number, indent: number): string {
  return printedLineTokens(text, lines, line, indent)
    .map((token) => token.text)
    .join("");
}
