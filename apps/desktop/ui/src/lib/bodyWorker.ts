// Prepares large response bodies on a worker thread, so the window keeps answering input while
// a body of megabytes is decoded and printed. Small bodies, and a page without workers, are
// prepared at once on the page's own thread.
import {
  type BodyDocument,
  type BodyDocumentRequest,
  buildBodyDocument,
  fromAnswer,
  partLength,
  type WorkerMessage,
  type WorkerRequest,
} from "./bodyDocument";

/** Bodies up to this many base64 characters are prepared at once, without a worker. */
export const inlineLimit = 512 * 1024;

interface Waiting {
  request: BodyDocumentRequest;
  resolve: (document: BodyDocument) => void;
  textParts: string[];
}

let worker: Worker | null | undefined;
let nextId = 1;
const waiting = new Map<number, Waiting>();

/** Falls back to the page's own thread for everything waiting, and for good. */
function abandonWorker(): void {
  worker?.terminate();
  worker = null;
  for (const [id, { resolve, request }] of waiting) {
    waiting.delete(id);
    resolve(buildBodyDocument(request));
  }
}

function receive({ data }: MessageEvent<WorkerMessage>): void {
  const entry = waiting.get(data.id);
  if (!entry) return;
  if ("textPart" in data) {
    entry.textParts.push(data.textPart);
    return;
  }
  waiting.delete(data.id);
  entry.resolve(fromAnswer({ ...data.answer, text: entry.textParts.join("") }));
}

function bodyWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = new Worker(new URL("./bodyDocument.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = receive;
    worker.onerror = () => abandonWorker();
  } catch {
    worker = null;
  }
  return worker;
}

/**
 * Starts the worker ahead of a large body (when a send starts), so loading its script does not
 * fall on the moment the answer arrives.
 */
export function warmBodyWorker(): void {
  if (typeof Worker !== "undefined") bodyWorker();
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

async function send(thread: Worker, id: number, { base64, contentType, mode, indent }: BodyDocumentRequest): Promise<void> {
  for (let at = 0; ; at += partLength) {
    const part = base64.slice(at, at + partLength);
    const message: WorkerRequest =
      at + partLength >= base64.length ? { id, part, last: true, contentType, mode, indent } : { id, part, last: false };
    // The worker may have failed meanwhile; the body was then prepared here.
    if (worker !== thread) return;
    thread.postMessage(message);
    if (message.last) return;
    await nextTask();
  }
}

/** The body prepared for the code view: small ones at once, large ones on the worker. */
export function prepareBodyDocument(request: BodyDocumentRequest): BodyDocument | Promise<BodyDocument> {
  if (request.base64.length <= inlineLimit || typeof Worker === "undefined") return buildBodyDocument(request);
  const thread = bodyWorker();
  if (!thread) return buildBodyDocument(request);
  return new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, { request, resolve, textParts: [] });
    // A worker that cannot take the body leaves every waiting body to be prepared here.
    send(thread, id, request).catch(() => abandonWorker());
  });
}
