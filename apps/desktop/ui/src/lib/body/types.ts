/** One problem in a body: where it is (UTF-16 units, as the editor counts) and what it is. */
export interface Problem {
  offset: number;
  message: string;
}

/** A formatter's answer: the formatted text, or the first problem that stopped it. */
export type FormatResult = { ok: true; pretty: string } | ({ ok: false } & Problem);
