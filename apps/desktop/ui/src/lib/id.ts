/**
 * Writes a UUID version 7 from 16 random bytes and a time in milliseconds: the time in the
 * first 48 bits, version 7, variant 10. Ids made in the same millisecond are not ordered.
 */
export function uuidV7(random: Uint8Array, ms: number): string {
  const bytes = random.slice(0, 16);
  let time = Math.floor(ms);
  for (let i = 5; i >= 0; i--) {
    bytes[i] = time % 256;
    time = Math.floor(time / 256);
  }
  bytes[6] = (bytes[6]! & 0x0f) | 0x70;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** A new id for requests, folders, examples, variables, environments and runs. */
export function newId(): string {
  return uuidV7(crypto.getRandomValues(new Uint8Array(16)), Date.now());
}
