// A variable span runs from "{{" up to and including the first "}}" after it, line
// breaks included. Bodies keep their spans until the request is sent, so every
// checker and formatter has to let them stand.

/** End of the variable span that starts exactly at `pos`, or -1 when none starts there. */
export function variableSpanEnd(text: string, pos: number): number {
  if (!text.startsWith("{{", pos)) return -1;
  const close = text.indexOf("}}", pos + 2);
  return close < 0 ? -1 : close + 2;
}

/** Calls `visit` for every variable span, left to right, without overlaps. */
function forEachSpan(text: string, visit: (from: number, to: number) => void): void {
  let pos = 0;
  for (;;) {
    const from = text.indexOf("{{", pos);
    if (from < 0) return;
    const to = variableSpanEnd(text, from);
    if (to < 0) return;
    visit(from, to);
    pos = to;
  }
}

/**
 * Replaces every variable span by as many "_" as it is long: offsets stay valid and
 * a parser reads the span as an identifier.
 */
export function maskVariables(text: string): string {
  let out = "";
  let last = 0;
  forEachSpan(text, (from, to) => {
    out += text.slice(last, from) + "_".repeat(to - from);
    last = to;
  });
  return out + text.slice(last);
}

/**
 * Runs a formatter that does not know variable spans: each span travels through it as
 * an identifier-like placeholder and is put back afterwards. The stem grows until the
 * text does not contain it, so a body can never fake a placeholder.
 */
export function withPlaceholders(text: string, formatter: (text: string) => string): string {
  let stem = "__qrvvar";
  while (text.includes(stem)) stem += "_";

  const spans: string[] = [];
  let replaced = "";
  let last = 0;
  forEachSpan(text, (from, to) => {
    replaced += text.slice(last, from) + stem + spans.length + "__";
    spans.push(text.slice(from, to));
    last = to;
  });
  replaced += text.slice(last);

  const placeholder = new RegExp(stem + "(\\d+)__", "g");
  return formatter(replaced).replace(placeholder, (found, n: string) => spans[Number(n)] ?? found);
}
