import { useEffect, useState } from "react";
import { currentPlatform } from "../../lib/platform";
import { base64Bytes } from "../../lib/response";

/** The body drawn as an image of its type, with its size in pixels once loaded. */
export function ImageView({ body, type }: { body: string; type: string }) {
  const source = `data:${type};base64,${body}`;
  // Size and failure belong to one body; a new one starts afresh.
  const [shown, setShown] = useState<{ source: string; size: string | null; failed: boolean }>({ source, size: null, failed: false });
  const state = shown.source === source ? shown : { source, size: null, failed: false };
  if (state.failed) return <p className="hint response-empty">This image could not be shown. Use Plain to see the raw body.</p>;
  return (
    <figure className="response-image">
      <img
        src={source}
        alt="Response image"
        onLoad={(event) => setShown({ source, size: `${event.currentTarget.naturalWidth} × ${event.currentTarget.naturalHeight} px`, failed: false })}
        onError={() => setShown({ source, size: null, failed: true })}
      />
      {state.size !== null && <figcaption>{state.size}</figcaption>}
    </figure>
  );
}

/** A PDF body in a frame of its own; this system's web view cannot show PDFs, so Linux says so. */
export function PdfView({ body }: { body: string }) {
  const linux = currentPlatform() === "linux";
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (linux) return;
    const bytes = base64Bytes(body);
    const next = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "application/pdf" }));
    setUrl(next);
    return () => URL.revokeObjectURL(next);
  }, [body, linux]);
  if (linux) return <p className="hint response-empty">This system cannot show PDFs inline. Use Plain to see the raw body.</p>;
  return url === null ? null : <iframe className="response-preview" title="PDF preview" src={url} />;
}
