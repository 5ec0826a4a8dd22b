import { parser } from "@lezer/javascript";
import type { Problem } from "./types";

/**
 * Checks JavaScript with the same parser the editor highlights with, so a mark never
 * disagrees with the colouring. The parser recovers from every error, so the first
 * error node in document order is the one reported.
 */
export function checkJavaScript(text: string): Problem | undefined {
  const cursor = parser.parse(text).cursor();
  do {
    if (cursor.type.isError) return { offset: cursor.from, message: "Syntax error" };
  } while (cursor.next());
  return undefined;
}
