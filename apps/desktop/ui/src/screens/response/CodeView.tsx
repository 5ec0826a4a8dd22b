import { Fragment, memo, useCallback, useLayoutEffect, useRef, useState } from "react";
import { type BodyDocument, rowCount } from "../../lib/bodyDocument";
import { printedLineTokens } from "../../lib/printedJson";
import { type JsonToken, jsonTokensIn } from "../../lib/response";

// Up to this many rows are all drawn; past it only the rows in sight and a margin around them, so
// a body of megabytes never becomes a DOM node per token.
const drawAllUpTo = 1500;
const margin = 40;
const fallbackRowHeight = 18;
const firstScreen = 80;

function rowTokens(document: BodyDocument, row: number): JsonToken[] | string {
  if (document.kind === "printed") return printedLineTokens(document.text, document.lines, row, document.indent);
  const { text, rows, colouring } = document;
  const start = rows.starts[row]!;
  const end = rows.ends[row]!;
  if (!colouring) return text.slice(start, end);
  return jsonTokensIn(text, colouring.anchors.get(row) ?? start, end, colouring.limit, start);
}

function RowPieces({ document, row }: { document: BodyDocument; row: number }) {
  const tokens = rowTokens(document, row);
  if (typeof tokens === "string") return <>{tokens}</>;
  return (
    <>
      {tokens.map((token, i) =>
        token.kind === "plain" ? (
          <Fragment key={i}>{token.text}</Fragment>
        ) : (
          <span key={i} data-token={token.kind}>
            {token.text}
          </span>
        ),
      )}
    </>
  );
}

const Row = memo(function Row({ document, row, last }: { document: BodyDocument; row: number; last: boolean }) {
  return (
    <>
      <span className="code-line">
        <RowPieces document={document} row={row} />
      </span>
      {!last && "\n"}
    </>
  );
});

export interface CodeViewProps {
  label: string;
  document: BodyDocument;
  /** The document is the start of the text only; the rest is being prepared. */
  partial?: boolean;
}

/** A read-only text, one span per row, coloured as JSON when the document says so. */
export function CodeView({ label, document, partial = false }: CodeViewProps) {
  const count = rowCount(document);
  const view = useRef<HTMLPreElement>(null);
  const [rowHeight, setRowHeight] = useState(fallbackRowHeight);
  // A long text starts with a screenful; the first layout pass measures what is in sight.
  const [range, setRange] = useState(() => ({ first: 0, end: count <= drawAllUpTo ? count : firstScreen }));

  const follow = useCallback(() => {
    const element = view.current;
    if (!element) return;
    if (count <= drawAllUpTo) {
      setRange((old) => (old.first === 0 && old.end === count ? old : { first: 0, end: count }));
      return;
    }
    const height = parseFloat(getComputedStyle(element).lineHeight) || fallbackRowHeight;
    setRowHeight(height);
    const first = Math.max(0, Math.floor(element.scrollTop / height) - margin);
    const end = Math.min(count, Math.ceil((element.scrollTop + element.clientHeight) / height) + margin);
    setRange((old) => (old.first === first && old.end === end ? old : { first, end }));
  }, [count]);

  useLayoutEffect(() => {
    follow();
    const element = view.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => follow());
    observer.observe(element);
    return () => observer.disconnect();
  }, [follow]);

  const drawn: number[] = [];
  for (let row = range.first; row < Math.min(range.end, count); row++) drawn.push(row);
  const virtual = count > drawAllUpTo;

  return (
    <pre
      className="code-view"
      aria-label={label}
      aria-busy={partial || undefined}
      data-partial={partial || undefined}
      tabIndex={0}
      ref={view}
      onScroll={virtual ? follow : undefined}
    >
      <span className="code-sizer" style={virtual ? { height: count * rowHeight } : undefined}>
        <span className="code-window" style={virtual ? { transform: `translateY(${range.first * rowHeight}px)` } : undefined}>
          {drawn.map((row) => (
            <Row key={row} document={document} row={row} last={row === count - 1 || row === range.end - 1} />
          ))}
        </span>
      </span>
    </pre>
  );
}
