// Folds a burst of calls into one run: the function runs once the calls have paused for
// `quietMs`, and at the latest `maxWaitMs` after the burst's first call, so a steady stream of
// calls still runs it now and then. A call that comes after a run began starts a new burst.

export interface Coalesced {
  call(): void;
  /** Drops a run that is waiting; later calls start anew. */
  cancel(): void;
}

export function coalesce(run: () => void, quietMs: number, maxWaitMs = Infinity): Coalesced {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let burstStart = 0;
  const fire = () => {
    timer = undefined;
    run();
  };
  return {
    call() {
      const now = Date.now();
      if (timer === undefined) burstStart = now;
      else clearTimeout(timer);
      timer = setTimeout(fire, Math.max(0, Math.min(quietMs, burstStart + maxWaitMs - now)));
    },
    cancel() {
      clearTimeout(timer);
      timer = undefined;
    },
  };
}
