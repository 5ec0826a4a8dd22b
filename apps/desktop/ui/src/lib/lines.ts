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

/** The tallest a view's scrolled content is made; the web view cannot lay out much taller boxes. */
export const maxContentHeight = 8_000_000;

export interface RowWindow {
  /** The rows drawn: from `first` up to, not including, `end`. */
  first: number;
  end: number;
  /** Where the first drawn row stands in the content, in pixels. */
  top: number;
  /** The content's height. */
  height: number;
}

/**
 * The rows to draw for a scroll position, with `margin` rows more on each side; `viewHeight` is
 * the height the rows are seen in. Content taller than `maxContentHeight` is scaled: the scroll
 * position picks a row in proportion (the first at the top, the last at the bottom), and the
 * drawn rows stand where the view looks.
 */
export function rowWindow(count: number, rowHeight: number, scrollTop: number, viewHeight: number, margin: number): RowWindow {
  const total = count * rowHeight;
  if (total <= maxContentHeight) {
    const first = Math.max(0, Math.floor(scrollTop / rowHeight) - margin);
    const end = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + margin);
    return { first, end, top: first * rowHeight, height: total };
  }
  const travel = Math.max(1, maxContentHeight - viewHeight);
  const ratio = Math.min(1, Math.max(0, scrollTop / travel));
  // The row, in fractions, at the view's top edge.
  const atTop = ratio * Math.max(0, count - viewHeight / rowHeight);
  const first = Math.max(0, Math.floor(atTop) - margin);
  const end = Math.min(count, Math.ceil(atTop + viewHeight / rowHeight) + margin);
  return { first, end, top: scrollTop - (atTop - first) * rowHeight, height: maxContentHeight };
}
