// Whether two documents hold the same data, the way the native side would store them: objects
// are compared key by key whatever their key order, arrays element by element in order, and a
// key whose value is undefined counts as missing (it is never written). Numbers compare by
// value, so 1 and 1.0 read from two texts are the same number.

export function sameDocument(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a === "number" && typeof b === "number") return Number.isNaN(a) && Number.isNaN(b);
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((item, i) => sameDocument(item, other[i]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const leftKeys = Object.keys(left).filter((key) => left[key] !== undefined);
  const rightCount = Object.keys(right).filter((key) => right[key] !== undefined).length;
  return leftKeys.length === rightCount && leftKeys.every((key) => Object.hasOwn(right, key) && sameDocument(left[key], right[key]));
}
