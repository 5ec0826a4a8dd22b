// The worker that prepares large response bodies for the code view (see bodyDocument.ts and
// bodyWorker.ts for the messages).
import { buildBodyDocument, textParts, toAnswer, transferables, type WorkerMessage, type WorkerRequest } from "./bodyDocument";

interface WorkerScope {
  onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null;
  postMessage(message: WorkerMessage, transfer?: Transferable[]): void;
}

const scope = globalThis as unknown as WorkerScope;
const received = new Map<number, string[]>();

scope.onmessage = ({ data }) => {
  const parts = received.get(data.id) ?? [];
  parts.push(data.part);
  if (!data.last) {
    received.set(data.id, parts);
    return;
  }
  received.delete(data.id);
  const { contentType, mode, indent } = data;
  const answer = toAnswer(data.id, buildBodyDocument({ base64: parts.join(""), contentType, mode, indent }));
  for (const textPart of textParts(answer.text)) scope.postMessage({ id: data.id, textPart });
  scope.postMessage({ id: data.id, answer: { ...answer, text: "" } }, transferables(answer));
};
