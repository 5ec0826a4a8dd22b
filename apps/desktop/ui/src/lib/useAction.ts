import { type DependencyList, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { errorMessage } from "./errors";

export interface Action {
  /** The text of the last failure; null before, and from the start of every later run. */
  error: string | null;
  setError(error: string | null): void;
  /** True while a run is under way. */
  pending: boolean;
  /**
   * Starts `work` and returns at once. A rejection becomes `error`, shown by the screen. `live`
   * tells the work whether the screen is still there, for steps that must not happen after it
   * went away; the screen's own state is left alone by then anyway.
   */
  run(work: (live: () => boolean) => Promise<unknown>): void;
  /** The same, answering whether the work finished without a failure. Never rejects. */
  attempt(work: (live: () => boolean) => Promise<unknown>): Promise<boolean>;
  /** Starts a read the screen shows: only a failure touches the screen, as `error`. */
  load(read: () => Promise<unknown>): void;
}

/**
 * One way for a screen to run what it asks of the native side: the error text it shows, whether
 * something is under way, and no trace of a run that ends after the screen went away.
 */
export function useAction(): Action {
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(0);
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const attempt = useCallback(async (work: (live: () => boolean) => Promise<unknown>) => {
    const live = () => mounted.current;
    setError(null);
    setRunning((count) => count + 1);
    try {
      await work(live);
      return live();
    } catch (thrown) {
      if (live()) setError(errorMessage(thrown));
      return false;
    } finally {
      if (live()) setRunning((count) => count - 1);
    }
  }, []);

  const run = useCallback(
    (work: (live: () => boolean) => Promise<unknown>) => {
      // attempt never rejects: its failure is already the screen's error text.
      void attempt(work);
    },
    [attempt],
  );

  const load = useCallback((read: () => Promise<unknown>) => {
    read().catch((thrown: unknown) => {
      if (mounted.current) setError(errorMessage(thrown));
    });
  }, []);

  return useMemo(
    () => ({ error, setError, pending: running > 0, run, attempt, load }),
    [error, running, run, attempt, load],
  );
}

const objectIds = new WeakMap<object, number>();
let objectCount = 0;

/** The values a read depends on as one text: plain values as they are, objects by identity. */
function keyText(deps: DependencyList): string {
  return JSON.stringify(
    deps.map((value) => {
      if ((typeof value !== "object" && typeof value !== "function") || value === null) return value ?? null;
      let id = objectIds.get(value);
      if (id === undefined) objectIds.set(value, (id = ++objectCount));
      return [id];
    }),
  );
}

/**
 * Reads when the screen is shown and again whenever `deps` change (compared as an effect's
 * are). The answer or the failure's text is handed on only while that read is the latest one and
 * the screen is still there, so a late answer never replaces a newer one. A `read` that answers
 * null reads nothing.
 */
export function useLatestAnswer<T>(
  read: () => Promise<T> | null,
  deps: DependencyList,
  onAnswer: (answer: T) => void,
  onError: (error: string) => void,
): void {
  const latest = useRef({ read, onAnswer, onError });
  useLayoutEffect(() => {
    latest.current = { read, onAnswer, onError };
  });
  const key = keyText(deps);
  useEffect(() => {
    let live = true;
    latest.current.read()?.then(
      (answer) => live && latest.current.onAnswer(answer),
      (thrown: unknown) => live && latest.current.onError(errorMessage(thrown)),
    );
    return () => {
      live = false;
    };
  }, [key]);
}
