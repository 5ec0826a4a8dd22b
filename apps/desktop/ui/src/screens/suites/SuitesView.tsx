// A shared project's test suites on the server: the list, the selected suite with its actions,
// runs and the chosen run, and the editor.
import { useEffect, useState } from "react";
import * as commands from "../../lib/commands";
import { holdSubscription } from "../../lib/commands";
import type { Project, Suite, SuiteInput, SuiteSummary } from "../../lib/model";
import { useAction } from "../../lib/useAction";
import { useProjectReadOnly } from "../../stores/access";
import { useProjectSuites, useSuiteStore } from "../../stores/suites";
import { ConfirmButton } from "../variables/ConfirmButton";
import { StatusBadge } from "./StatusBadge";
import { SuiteEditor } from "./SuiteEditor";
import { SuiteRunHistory, SuiteRunView } from "./SuiteRuns";
import { environmentText, requestText, scheduleText } from "./suiteRules";

interface Editing {
  suite: Suite | null;
  session: number;
}

export function SuitesView({ project }: { project: Project }) {
  const readOnly = useProjectReadOnly(project.id);
  const { error, setError, run, load } = useAction();
  const [revision, setRevision] = useState(0);
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [runId, setRunId] = useState<string | null>(null);
  const { suites, environments } = useProjectSuites(project.id);

  // Read again for every rise of the revision.
  useEffect(
    () =>
      load(async () => {
        await useSuiteStore.getState().load(project.id);
        setError(null);
      }),
    [project.id, revision, load, setError],
  );
  useEffect(() => load(() => useSuiteStore.getState().loadEnvironments(project.id)), [project.id, load]);
  const raise = () => setRevision((r) => r + 1);

  useEffect(() => holdSubscription(commands.onSuitesChanged(() => setRevision((r) => r + 1))), []);

  const selected = (chosenId !== null ? suites?.find((s) => s.id === chosenId) : undefined) ?? suites?.[0] ?? null;
  const openEditor = (suite: Suite | null) => setEditing((old) => ({ suite, session: (old?.session ?? 0) + 1 }));

  const select = (id: string) => {
    setChosenId(id);
    setRunId(null);
    setEditing(null);
  };

  const edit = (suite: SuiteSummary) =>
    run(async () => {
      openEditor(await commands.getSuite(suite.id));
    });

  const save = async (input: SuiteInput) => {
    const current = editing?.suite ?? null;
    const saved = current
      ? await commands.updateSuite(current.id, current.version, input)
      : await commands.createSuite(project.id, input);
    setEditing((old) => (old ? { ...old, suite: saved } : old));
    setChosenId(saved.id);
    setRunId(null);
    raise();
    return saved;
  };

  const runNow = (suite: SuiteSummary) =>
    run(async () => {
      const started = await commands.runSuite(suite.id);
      setRunId(started.runId);
      raise();
    });

  const remove = (suite: SuiteSummary) =>
    run(async () => {
      await commands.deleteSuite(suite.id);
      setChosenId(null);
      setRunId(null);
      raise();
    });

  return (
    <section className="suites" aria-label="Test suites">
      <div className="suites-list">
        <h2>Test suites</h2>
        {!readOnly && (
          <button type="button" className="primary" onClick={() => openEditor(null)}>
            New suite
          </button>
        )}
        {error !== null && <p role="alert">{error}</p>}
        {suites !== null && suites.length === 0 && (
          <p className="hint">No test suites yet. A suite runs this project on the server and keeps the results.</p>
        )}
        <ul aria-label="Suites">
          {(suites ?? []).map((suite) => {
            const schedule = scheduleText(suite);
            return (
              <li key={suite.id}>
                <button
                  type="button"
                  aria-pressed={suite.id === selected?.id}
                  title={`${suite.name} · ${schedule}`}
                  onClick={() => select(suite.id)}
                >
                  <span className="suite-name">{suite.name}</span>
                  {suite.lastRun && <StatusBadge status={suite.lastRun.status} />}
                  <span className="suite-next-run">{schedule}</span>
                </button>
              </li>
            );
          })}
        </ul>
      </div>
      <div className="suites-detail">
        {editing ? (
          <SuiteEditor
            key={editing.session}
            project={project}
            environments={environments}
            suite={editing.suite}
            onSave={save}
            onClose={() => setEditing(null)}
          />
        ) : (
          selected && (
            <>
              <header className="suite-header">
                <h2>{selected.name}</h2>
                <p aria-label="Suite details">{`${environmentText(selected.environmentId, environments)} · ${requestText(selected)}`}</p>
                {!readOnly && (
                  <div className="suite-actions">
                    <button type="button" className="primary" onClick={() => runNow(selected)}>
                      Run now
                    </button>
                    <button type="button" onClick={() => edit(selected)}>
                      Edit
                    </button>
                    <ConfirmButton
                      label={`Delete ${selected.name}`}
                      confirmLabel={`Confirm delete ${selected.name}`}
                      onConfirm={() => remove(selected)}
                    />
                  </div>
                )}
              </header>
              <SuiteRunHistory key={selected.id} suiteId={selected.id} revision={revision} selectedRunId={runId} onSelect={setRunId} />
              {runId !== null && <SuiteRunView key={runId} runId={runId} revision={revision} onFinished={raise} />}
            </>
          )
        )}
      </div>
    </section>
  );
}
