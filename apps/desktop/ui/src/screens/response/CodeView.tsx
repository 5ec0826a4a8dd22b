import { Fragment, memo, useCallback, useLayoutEffect, useRef, useState } from "react";
import { type BodyDocument, rowCount } from "../../lib/bodyDocument";
import { type RowWindow, rowWindow } from "../../lib/lines";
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

/** The height the rows are seen in: the view's, less the space above the first row and below the last. */
function rowsHeight(view: HTMLElement): number {
  const sizer = view.firstElementChild;
  const below = sizer ? parseFloat(getComputedStyle(sizer).paddingBottom) || 0 : 0;
  return view.clientHeight - (parseFloat(getComputedStyle(view).paddingTop) || 0) - below;
}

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
  // A long text starts with a screenful; the first layout pass measures what is in sight.
  const [shown, setShown] = useState<RowWindow>(() =>
    count <= drawAllUpTo ? { first: 0, end: count, top: 0, height: 0 } : { first: 0, end: firstScreen, top: 0, height: count * fallbackRowHeight },
  );

  const follow = useCallback(() => {
    const element = view.current;
    if (!element) return;
    const next =
      count <= drawAllUpTo
        ? { first: 0, end: count, top: 0, height: 0 }
        : rowWindow(count, parseFloat(getComputedStyle(element).lineHeight) || fallbackRowHeight, element.scrollTop, rowsHeight(element), margin);
    setShown((old) => (old.first === next.first && old.end === next.end && old.top === next.top && old.height === next.height ? old : next));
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
  for (let row = shown.first; row < Math.min(shown.end, count); row++) drawn.push(row);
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
      <span className="code-sizer" style={virtual ? { height: shown.height } : undefined}>
        <span className="code-window" style={virtual ? { top: shown.top } : undefined}>
          {drawn.map((row) => (
            <Row key={row} document={document} row={row} last={row === count - 1 || row === shown.end - 1} />
          ))}
        </span>
      </span>
    </pre>
  );
}
