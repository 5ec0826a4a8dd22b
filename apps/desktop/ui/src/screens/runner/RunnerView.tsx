// A whole project run from the page: which requests, how many iterations, the delay and a data
// file; then the results as they arrive and the summary. The run itself lives in the run store,
// with its project: leaving the tab does not lose it, and a project runs once at a time.
import { type ChangeEvent, memo, useMemo, useState } from "react";
import type { Project, RequestRun } from "../../lib/model";
import { listRequests, requestLabel } from "../../lib/tree";
import { useAction } from "../../lib/useAction";
import { useProjectRun, useRunStore } from "../../stores/runs";
import { loadDataFile } from "./dataFile";
import { isFailing, iterationsForRows, resultLine, runOptions, summaryLine } from "./runnerRules";

export interface RunnerViewProps {
  project: Project;
  environmentId: string | null;
}

const ResultItem = memo(function ResultItem({ iteration, run }: { iteration: number; run: RequestRun }) {
  const failedTests = run.tests.filter((test) => !test.passed);
  return (
    <li className={isFailing(run) ? "fail" : "pass"}>
      <span className="run-result-line">{resultLine(iteration, run)}</span>
      {run.preScriptError !== null && <span className="run-result-error">Pre-request script error: {run.preScriptError}</span>}
      {run.testScriptError !== null && <span className="run-result-error">Post-response script error: {run.testScriptError}</span>}
      {failedTests.length > 0 && (
        <ul className="run-failed-tests">
          {failedTests.map((test, i) => (
            <li key={i}>
              {test.name} — {test.error ?? "failed"}
            </li>
          ))}
        </ul>
      )}
    </li>
  );
});

/** Reads a chosen data file into rows; an empty choice clears them. */
function useDataFile(setIterations: (text: string) => void) {
  const [data, setData] = useState<Record<string, string>[]>([]);
  const { error, setError, run } = useAction();
  const load = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (!file) {
      setError(null);
      setData([]);
      return;
    }
    run(async () => {
      const rows = await loadDataFile(file).catch((failure: unknown) => {
        setData([]);
        throw failure;
      });
      setData(rows);
      setIterations(iterationsForRows(rows.length));
    });
  };
  return { data, error, load };
}

export function RunnerView({ project, environmentId }: RunnerViewProps) {
  const entries = useMemo(() => listRequests(project), [project]);
  const [excluded, setExcluded] = useState<ReadonlySet<string>>(new Set());
  const [iterations, setIterations] = useState("1");
  const [delay, setDelay] = useState("0");
  const dataFile = useDataFile(setIterations);
  const run = useProjectRun(project.id);
  const running = run.status === "running";
  const selected = entries.filter((entry) => !excluded.has(entry.id));

  const toggle = (id: string, ticked: boolean) =>
    setExcluded((old) => {
      const next = new Set(old);
      if (ticked) next.delete(id);
      else next.add(id);
      return next;
    });

  const start = () => {
    const options = runOptions(entries, { excluded, iterations, delay, data: dataFile.data });
    // A run that fails to start is shown as the run's own failure; start never rejects.
    void useRunStore.getState().start(project.id, environmentId, options);
  };

  return (
    <section className="runner" aria-label="Project runner">
      <h2>Run {project.name}</h2>
      <fieldset className="runner-requests">
        <legend>Requests</legend>
        {entries.map((entry) => (
          <label key={entry.id} className="runner-request">
            <input type="checkbox" checked={!excluded.has(entry.id)} onChange={(event) => toggle(entry.id, event.target.checked)} />
            <span>{requestLabel(entry)}</span>
          </label>
        ))}
        {entries.length === 0 && <p className="hint">This project has no requests yet.</p>}
      </fieldset>
      <div className="runner-options">
        <label className="field">
          <span>Iterations</span>
          <input inputMode="numeric" value={iterations} onChange={(event) => setIterations(event.target.value)} />
        </label>
        <label className="field">
          <span>Delay (ms)</span>
          <input inputMode="numeric" value={delay} onChange={(event) => setDelay(event.target.value)} />
        </label>
        <label className="field runner-data">
          <span>Data file</span>
          <input type="file" accept=".csv,.json" onChange={dataFile.load} />
        </label>
        {dataFile.data.length > 0 && <p className="runner-data-count">{dataFile.data.length} data rows</p>}
        {dataFile.error !== null && <p role="alert">{dataFile.error}</p>}
      </div>
      <div className="runner-actions">
        <button type="button" className="primary" disabled={running || selected.length === 0} onClick={start}>
          {running ? "Running…" : "Run"}
        </button>
        {running && run.iteration !== null && <span className="runner-iteration">Iteration {run.iteration + 1}</span>}
      </div>
      {run.error !== null && <p role="alert">{run.error}</p>}
      <ol className="run-results" aria-label="Run results">
        {run.results.map((result) => (
          <ResultItem key={`${result.iteration}:${result.run.requestId}`} iteration={result.iteration} run={result.run} />
        ))}
      </ol>
      {run.summary && (
        <p className="run-summary" aria-label="Run summary">
          {summaryLine(run.summary)}
        </p>
      )}
    </section>
  );
}
