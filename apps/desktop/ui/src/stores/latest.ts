/**
 * Keeps only the latest of overlapping reads: `read` hands its answer to `apply` only when no
 * later call started meanwhile. A failure reaches the caller of the latest call; an older call's
 * failure is dropped with its answer.
 */
export function latestRead() {
  let calls = 0;
  return async <T>(read: Promise<T>, apply: (answer: T) => void): Promise<void> => {
    const mine = ++calls;
    try {
      const answer = await read;
      if (mine === calls) apply(answer);
    } catch (error) {
      if (mine === calls) throw error;
    }
  };
}
