// Rows of a long text for a view that draws only the rows in sight. A row is a line, or a piece
// of a very long line: a minified body is often one line of megabytes, which no view can lay out
// in one piece.

/** Rows are cut from lines longer than this many UTF-16 units. */
export const maxRowLength = 2000;

export interface TextRows {
  /** Offset of each row's first character; a row ends where the next one starts (less its line break). */
  starts: Uint32Array;
  /** Offset of each row's end, its line break not included. */
  ends: Uint32Array;
  count: number;
}

/** The rows of a text: one per line ("\n" only), long lines cut every `rowLength` units. */
export function textRows(text: string, rowLength = maxRowLength): TextRows {
  let starts = new Uint32Array(1024);
  let ends = new Uint32Array(1024);
  let count = 0;
  const push = (start: number, end: number) => {
    if (count === starts.length) {
      const grownStarts = new Uint32Array(starts.length * 2);
      grownStarts.set(starts);
      starts = grownStarts;
      const grownEnds = new Uint32Array(ends.length * 2);
      grownEnds.set(ends);
      ends = grownEnds;
    }
    starts[count] = start;
    ends[count] = end;
    count++;
  };
  let lineStart = 0;
  for (;;) {
    const lineEnd = text.indexOf("\n", lineStart);
    const end = lineEnd < 0 ? text.length : lineEnd;
    let at = lineStart;
    // A cut never splits a surrogate pair.
    while (end - at > rowLength) {
      let cut = at + rowLength;
      const unit = text.charCodeAt(cut - 1);
      if (unit >= 0xd800 && unit <= 0xdbff) cut--;
      push(at, cut);
      at = cut;
    }
    push(at, end);
    if (lineEnd < 0) break;
    lineStart = lineEnd + 1;
  }
  return { starts: starts.subarray(0, count), ends: ends.subarray(0, count), count };
}
