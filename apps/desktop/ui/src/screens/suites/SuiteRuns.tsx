// A suite's runs on the server, page by page, and one run with the record of every request.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import * as commands from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { StoredResult, SuiteRun, SuiteRunSummary } from "../../lib/model";
import { useAction, useLatestAnswer } from "../../lib/useAction";
import { ResponseViewer } from "../response/ResponseViewer";
import { isFailing, outcomeText } from "../runner/runnerRules";
import { notificationText, runDuration, shownResult, startTimeText, totalsText, triggerText, durationText } from "./runRules";
import { StatusBadge } from "./StatusBadge";

export const pollIntervalMs = 5_000;

function Notification({ run }: { run: Pick<SuiteRunSummary, "notification" | "notificationError"> }) {
  const text = notificationText(run);
  if (text === "") return null;
  return <span className={`suite-notification suite-notification-${run.notification}`}>{text}</span>;
}

export interface SuiteRunHistoryProps {
  suiteId: string;
  revision: number;
  selectedRunId: string | null;
  onSelect: (runId: string) => void;
}

export function SuiteRunHistory({ suiteId, revision, selectedRunId, onSelect }: SuiteRunHistoryProps) {
  const [runs, setRuns] = useState<SuiteRunSummary[]>([]);
  const [nextBefore, setNextBefore] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const { error, setError, run } = useAction();
  // The first page a "Load more" answer belongs to; a newer first page drops it.
  const generation = useRef(0);

  useLatestAnswer(
    () => {
      generation.current++;
      return commands.listSuiteRuns(suiteId, null);
    },
    [suiteId, revision],
    (page) => {
      setRuns(page.runs);
      setNextBefore(page.nextBefore);
      setLoaded(true);
      setError(null);
    },
    setError,
  );

  const loadMore = (before: string) => {
    const mine = generation.current;
    run(async () => {
      const page = await commands.listSuiteRuns(suiteId, before);
      if (mine !== generation.current) return;
      setRuns((old) => [...old, ...page.runs]);
      setNextBefore(page.nextBefore);
    });
  };

  return (
    <section className="suite-history" aria-label="Run history">
      <h3>Runs</h3>
      {error !== null && <p role="alert">{error}</p>}
      {loaded && runs.length === 0 && <p className="hint">No runs yet.</p>}
      <div className="suite-runs">
        {runs.map((run) => (
          <button type="button" key={run.id} aria-pressed={run.id === selectedRunId} onClick={() => onSelect(run.id)}>
            <span className="run-status-cell">
              <StatusBadge status={run.status} />
            </span>
            <span className="run-trigger">{triggerText(run.trigger)}</span>
            <span className="run-time">{startTimeText(run.startedAt)}</span>
            <span className="run-duration">{runDuration(run)}</span>
            <span className="run-counts">{totalsText(run.summary)}</span>
            <Notification run={run} />
          </button>
        ))}
      </div>
      {nextBefore !== null && (
        <button type="button" onClick={() => loadMore(nextBefore)}>
          Load more
        </button>
      )}
    </section>
  );
}

function ResultRow({ result, chosen, onChoose }: { result: StoredResult; chosen: boolean; onChoose: () => void }) {
  const { run } = result;
  const failing = isFailing(run);
  const passed = run.tests.filter((test) => test.passed).length;
  const failed = run.tests.filter((test) => !test.passed);
  const outcome = outcomeText(run);
  return (
    <li data-outcome={failing ? "fail" : "pass"}>
      <button type="button" aria-pressed={chosen} onClick={onChoose}>
        <span className="suite-result-dot" />
        <span className="suite-result-name">{`Iteration ${result.iteration + 1} · ${run.requestName}`}</span>
        <span className="suite-result-outcome" title={outcome}>
          {outcome}
        </span>
        <span className="suite-result-tests">
          <span className="suite-result-passed">{passed}</span>/{run.tests.length} tests
        </span>
      </button>
      {failed.length > 0 && (
        <ul className="suite-result-failures">
          {failed.map((test, i) => (
            <li key={i}>{`${test.name} — ${test.error ?? "failed"}`}</li>
          ))}
        </ul>
      )}
    </li>
  );
}

function OpenRun({ run }: { run: SuiteRun }) {
  const { error, run: start } = useAction();
  const open = () => start(() => commands.openSuiteRun(run.workspaceId, run.projectId, run.id));
  return (
    <span className="open-run">
      <button type="button" title="Open the run on the docs site in your browser" onClick={open}>
        Open in browser
      </button>
      {error !== null && <span role="alert">{error}</span>}
    </span>
  );
}

export interface SuiteRunViewProps {
  runId: string;
  revision: number;
  /** Called once the run, polled while running, is seen finished. */
  onFinished: () => void;
}

export function SuiteRunView({ runId, revision, onFinished }: SuiteRunViewProps) {
  const [run, setRun] = useState<SuiteRun | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<number | null>(null);
  const latestFinished = useRef(onFinished);
  useLayoutEffect(() => {
    latestFinished.current = onFinished;
  });

  useLatestAnswer(
    () => commands.getSuiteRun(runId),
    [runId, revision],
    (answer) => {
      setRun(answer);
      setError(null);
    },
    setError,
  );

  const running = run?.status === "running";
  useEffect(() => {
    if (!running) return;
    let live = true;
    const timer = setInterval(() => {
      commands.getSuiteRun(runId).then(
        (answer) => {
          if (!live) return;
          setRun(answer);
          setError(null);
          if (answer.status !== "running") {
            live = false;
            clearInterval(timer);
            latestFinished.current();
          }
        },
        (failure: unknown) => live && setError(errorMessage(failure)),
      );
    }, pollIntervalMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [runId, running]);

  if (run === null) {
    return (
      <section className="suite-run" aria-label="Run">
        {error !== null ? <p role="alert">{error}</p> : <p className="hint">Loading the run…</p>}
      </section>
    );
  }

  const shown = shownResult(run.results, chosen);
  const result = shown === null ? null : run.results[shown]!;
  const notification = notificationText(run);
  let meta = run.environmentName ?? "No environment";
  if (run.summary) meta += ` · ${totalsText(run.summary)} · ${durationText(run.summary.durationMs)}`;
  if (notification !== "") meta += ` · ${notification}`;

  return (
    <section className="suite-run" aria-label="Run">
      <header className="suite-run-header">
        <div className="suite-run-title">
          <StatusBadge status={run.status} />
          <span className="suite-run-when">{`${triggerText(run.trigger)} · ${startTimeText(run.startedAt)}`}</span>
          <OpenRun run={run} />
        </div>
        <p className="suite-run-meta">{meta}</p>
      </header>
      {running && <p className="hint">Running… this view reloads every 5 seconds.</p>}
      {error !== null && <p role="alert">{error}</p>}
      {run.error !== null && <p role="alert">{run.error}</p>}
      {run.warnings.length > 0 && (
        <ul className="suite-warnings" aria-label="Warnings">
          {run.warnings.map((warning, i) => (
            <li key={i}>{warning}</li>
          ))}
        </ul>
      )}
      <ol className="suite-results" aria-label="Results">
        {run.results.map((stored, index) => (
          <ResultRow key={index} result={stored} chosen={index === shown} onChoose={() => setChosen(index)} />
        ))}
      </ol>
      {result && (
        <div className="suite-result">
          {result.bodyTruncated && (
            <p className="hint">The stored body is cut: a failed request keeps at most 64 KiB, and a body that isn't text is not stored.</p>
          )}
          {!isFailing(result.run) && (result.run.response?.sizeBytes ?? 0) > 0 && (
            <p className="hint">Passing requests keep no response body.</p>
          )}
          <ResponseViewer run={result.run} sending={false} readOnly />
        </div>
      )}
    </section>
  );
}
