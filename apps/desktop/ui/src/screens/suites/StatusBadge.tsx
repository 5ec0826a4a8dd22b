import type { SuiteRunSummary } from "../../lib/model";
import { statusLabels } from "./suiteRules";

/** Each run status wears the colours of a class of HTTP statuses. */
const colours: Record<SuiteRunSummary["status"], string> = {
  running: "3xx",
  passed: "2xx",
  failed: "5xx",
  error: "5xx",
  interrupted: "4xx",
};

/** A run's status as a coloured label. */
export function StatusBadge({ status }: { status: string }) {
  const known = status as SuiteRunSummary["status"];
  return (
    <span className="suite-status" data-status={status} data-status-class={colours[known]}>
      {statusLabels[known] ?? status}
    </span>
  );
}
