// The zone the server runs schedules in. The server names it only with a schedule preview, so
// the suites list asks for the preview of one of its schedules, once per view.
import { useState } from "react";
import * as commands from "../../lib/commands";
import type { SuiteSummary } from "../../lib/model";
import { useLatestAnswer } from "../../lib/useAction";

/** A schedule of the list whose next run is shown, or null. */
export function shownSchedule(suites: readonly Pick<SuiteSummary, "schedule" | "enabled" | "nextRunAt">[]): string | null {
  return suites.find((suite) => suite.schedule !== null && suite.enabled && suite.nextRunAt !== null)?.schedule ?? null;
}

/** The server's zone once a preview of `schedule` named it; undefined until then. */
export function useServerZone(schedule: string | null): string | undefined {
  const [zone, setZone] = useState<string>();
  const known = zone !== undefined;
  useLatestAnswer(
    () => (known || schedule === null ? null : commands.previewSchedule(schedule)),
    [schedule, known],
    (preview) => setZone(preview.timezone),
    // Without the zone the list shows its times in local time, named; nothing else depends on it.
    () => undefined,
  );
  return zone;
}
