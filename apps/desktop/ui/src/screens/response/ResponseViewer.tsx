// One run record: status, time and size, the body in its views, the response headers, the tests,
// the console and the request as sent; and "Save as example".
import { useMemo, useState } from "react";
import type { HttpResponse, RequestRun } from "../../lib/model";
import { type BodyView, bodyFacts, decodeBody, formatSize, sentBodyText, statusClass, withBaseTag } from "../../lib/response";
import { useLayoutStore } from "../../stores/layout";
import { Segmented } from "../editors/Segmented";
import { TabStrip } from "../editors/TabStrip";
import { BodyText } from "./BodyText";
import { ImageView, PdfView } from "./MediaViews";
import { SaveExampleForm } from "./SaveExampleForm";

export type ResponseSection = "body" | "headers" | "tests" | "console" | "request";

export interface ResponseViewerProps {
  run: RequestRun | null;
  sending: boolean;
  projectId?: string;
  requestId?: string;
  /** Called after an example was saved; without it (or the ids) there is no "Save as example". */
  onExampleSaved?: () => void;
  readOnly?: boolean;
}

interface Choice {
  run: RequestRun | null;
  section: ResponseSection;
  view: BodyView;
}

/** A new record opens on its tests when it has any, else on the body in the view its kind suggests. */
function firstChoice(run: RequestRun | null): Choice {
  return {
    run,
    section: run && run.tests.length > 0 ? "tests" : "body",
    view: run?.response ? bodyFacts(run.response).kind : "plain",
  };
}

const viewLabels: Record<BodyView, string> = { plain: "Plain", html: "HTML", json: "JSON", pdf: "PDF", image: "Image" };

function HtmlPreview({ response, url }: { response: HttpResponse; url: string }) {
  const document = useMemo(() => {
    const facts = bodyFacts(response);
    return withBaseTag(decodeBody(response.body, facts.contentType), url);
  }, [response, url]);
  // No permissions at all: no scripts, forms, pop-ups, same-origin access or navigation.
  return <iframe className="response-preview" title="Rendered response body" sandbox="" srcDoc={document} />;
}

function BodySection({ response, url, view, onView }: { response: HttpResponse | null; url: string; view: BodyView; onView: (view: BodyView) => void }) {
  const facts = useMemo(() => (response ? bodyFacts(response) : null), [response]);
  const offered: BodyView[] = ["plain", "html", "json"];
  if (facts?.pdf) offered.push("pdf");
  if (facts?.image !== undefined) offered.push("image");
  const body = response?.body ?? "";
  return (
    <div className="response-body">
      <Segmented
        legend="Body view"
        name="response-body-view"
        className="response-body-views"
        options={offered.map((value) => ({ value, label: viewLabels[value] }))}
        value={view}
        onChange={onView}
      />
      {view === "plain" && <BodyText response={response} mode="plain" />}
      {view === "json" && <BodyText response={response} mode="json" />}
      {view === "pdf" && <PdfView body={body} />}
      {view === "image" && facts?.image !== undefined && <ImageView body={body} type={facts.image} />}
      {view === "html" && response && <HtmlPreview response={response} url={url} />}
    </div>
  );
}

function SentRequest({ run }: { run: RequestRun }) {
  const indent = useLayoutStore((state) => state.indent);
  const { prepared } = run;
  const body = useMemo(() => sentBodyText(prepared.body, indent), [prepared.body, indent]);
  return (
    <section className="response-request" aria-label="Sent request">
      <p>
        <span className="sent-method">{prepared.method}</span> {prepared.url}
      </p>
      {prepared.headers.length > 0 && <pre>{prepared.headers.map(([name, value]) => `${name}: ${value}`).join("\n")}</pre>}
      {body !== "" && <pre>{body}</pre>}
    </section>
  );
}

export function ResponseViewer({ run, sending, projectId, requestId, onExampleSaved, readOnly = false }: ResponseViewerProps) {
  const [chosen, setChosen] = useState<Choice>(() => firstChoice(run));
  const choice = chosen.run === run ? chosen : firstChoice(run);
  const choose = (change: Partial<Choice>) => setChosen({ ...choice, ...change });

  if (sending) {
    return (
      <section className="response-viewer" aria-label="Response">
        <p className="response-empty response-sending">Sending…</p>
      </section>
    );
  }
  if (!run) {
    return (
      <section className="response-viewer" aria-label="Response">
        <p className="hint response-empty">Send the request to see the response.</p>
      </section>
    );
  }

  const { response } = run;
  const passed = run.tests.filter((test) => test.passed).length;
  const testsClass = run.tests.length === 0 ? undefined : passed === run.tests.length ? "tests-pass" : "tests-fail";
  const sections = [
    { id: "body", label: "Body" },
    { id: "headers", label: "Headers" },
    { id: "tests", label: `Tests (${passed}/${run.tests.length})`, className: testsClass },
    { id: "console", label: `Console (${run.console.length})` },
    { id: "request", label: "Request" },
  ];
  const canSave = projectId !== undefined && requestId !== undefined && onExampleSaved !== undefined;

  const summary = response && (
    <div className="response-summary">
      <span className="status-badge" aria-label="Status" data-status-class={statusClass(response.status)}>
        {`${response.status} ${response.statusText}`}
      </span>
      <span className="response-metric" aria-label="Time">
        {response.timeMs} ms
      </span>
      <span className="response-metric" aria-label="Size">
        {formatSize(response.sizeBytes)}
      </span>
      {canSave && <SaveExampleForm projectId={projectId} requestId={requestId} run={run} onSaved={onExampleSaved} readOnly={readOnly} />}
    </div>
  );

  return (
    <section className="response-viewer" aria-label="Response">
      {run.error !== null && <p role="alert">Request failed: {run.error}</p>}
      {run.preScriptError !== null && <p role="alert">Pre-request script error: {run.preScriptError}</p>}
      {run.testScriptError !== null && <p role="alert">Post-response script error: {run.testScriptError}</p>}
      <TabStrip
        label="Response sections"
        tabs={sections}
        selected={choice.section}
        onSelect={(id) => choose({ section: id as ResponseSection })}
        aside={summary}
      >
        {choice.section === "body" && (
          <BodySection response={response} url={run.prepared.url} view={choice.view} onView={(view) => choose({ view })} />
        )}
        {choice.section === "headers" && (
          <table className="response-headers" aria-label="Response headers">
            <tbody>
              {(response?.headers ?? []).map(([name, value], i) => (
                <tr key={i}>
                  <th scope="row">{name}</th>
                  <td>{value}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {choice.section === "tests" && (
          <ul className="response-tests" aria-label="Test results">
            {run.tests.map((test, i) => (
              <li key={i} className={test.passed ? "pass" : "fail"}>
                <span className="test-mark">{test.passed ? "PASS" : "FAIL"}</span> {test.name}
                {test.error !== null && ` — ${test.error}`}
              </li>
            ))}
          </ul>
        )}
        {choice.section === "console" && (
          <ol className="response-console" aria-label="Console output">
            {run.console.map((line, i) => (
              <li key={i} className={`console-${line.level}`}>
                [{line.level}] {line.message}
              </li>
            ))}
          </ol>
        )}
        {choice.section === "request" && <SentRequest run={run} />}
      </TabStrip>
    </section>
  );
}
