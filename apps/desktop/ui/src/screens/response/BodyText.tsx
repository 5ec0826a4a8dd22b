import { useEffect, useMemo, useState } from "react";
import { type BodyDocument, type BodyDocumentMode, buildPreviewDocument } from "../../lib/bodyDocument";
import { prepareBodyDocument } from "../../lib/bodyWorker";
import type { HttpResponse } from "../../lib/model";
import { bodyFacts } from "../../lib/response";
import { useLayoutStore } from "../../stores/layout";
import { CodeView } from "./CodeView";

// Each body is prepared once per view and indentation, and kept while its record is held: coming
// back to a tab, or switching views back and forth, prepares nothing again.
const prepared = new WeakMap<HttpResponse, Map<string, BodyDocument | Promise<BodyDocument>>>();

// A number per body, so the view starts afresh (at its top) for a new body, and not when the
// prepared document takes its preview's place.
const bodyNumbers = new WeakMap<HttpResponse, number>();
let lastBodyNumber = 0;
function bodyNumber(response: HttpResponse | null): number {
  if (!response) return 0;
  let number = bodyNumbers.get(response);
  if (number === undefined) bodyNumbers.set(response, (number = ++lastBodyNumber));
  return number;
}

const emptyDocument: BodyDocument = { kind: "text", text: "", rows: { starts: new Uint32Array(1), ends: new Uint32Array(1), count: 1 }, colouring: null };

function documentFor(response: HttpResponse, mode: BodyDocumentMode, indent: number): BodyDocument | Promise<BodyDocument> {
  let forResponse = prepared.get(response);
  if (!forResponse) prepared.set(response, (forResponse = new Map()));
  const key = `${mode}:${indent}`;
  let document = forResponse.get(key);
  if (!document) {
    const built = prepareBodyDocument({ base64: response.body, contentType: bodyFacts(response).contentType, mode, indent });
    document = built;
    forResponse.set(key, built);
    // A prepared body always arrives: the worker's failure falls back to preparing it here.
    if (built instanceof Promise) void built.then((done) => forResponse.set(key, done));
  }
  return document;
}

/**
 * The body as text in the code view, plain or as JSON. A large one is prepared off the page's
 * thread; meanwhile its first rows show, read from its start alone.
 */
export function BodyText({ response, mode }: { response: HttpResponse | null; mode: BodyDocumentMode }) {
  const indent = useLayoutStore((state) => state.indent);
  const wanted = response ? documentFor(response, mode, indent) : emptyDocument;
  const [ready, setReady] = useState<{ wanted: unknown; document: BodyDocument } | null>(null);

  useEffect(() => {
    if (!(wanted instanceof Promise)) return;
    let live = true;
    // Never rejects (see documentFor).
    void wanted.then((document) => live && setReady({ wanted, document }));
    return () => {
      live = false;
    };
  }, [wanted]);

  const document = wanted instanceof Promise ? (ready?.wanted === wanted ? ready.document : null) : wanted;
  const pending = document === null;
  const preview = useMemo(
    () => (pending && response ? buildPreviewDocument({ base64: response.body, contentType: bodyFacts(response).contentType, mode, indent }) : null),
    [pending, response, mode, indent],
  );
  return <CodeView key={`${bodyNumber(response)}:${mode}:${indent}`} label="Response body" document={document ?? preview!} partial={pending} />;
}
