import { type DependencyList, useEffect, useLayoutEffect, useRef } from "react";

/**
 * Starts a read when the screen is shown and again whenever `deps` change. Its answer or
 * rejection is handed on only while that read is the latest one and the screen is still there:
 * late answers are dropped. A `start` that answers null reads nothing.
 */
export function useLatestAnswer<T>(
  start: () => Promise<T> | null,
  deps: DependencyList,
  onAnswer: (answer: T) => void,
  onError: (error: unknown) => void,
): void {
  const latest = useRef({ start, onAnswer, onError });
  useLayoutEffect(() => {
    latest.current = { start, onAnswer, onError };
  });
  useEffect(() => {
    let live = true;
    latest.current.start()?.then(
      (answer) => live && latest.current.onAnswer(answer),
      (error: unknown) => live && latest.current.onError(error),
    );
    return () => {
      live = false;
    };
  }, deps);
}
