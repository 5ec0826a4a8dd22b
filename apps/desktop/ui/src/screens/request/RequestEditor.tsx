// The editing side of a request tab: the request line, the eight sections, the code panel and the
// response pane. Every change goes to the tab's draft; nothing is saved until Save.
import { type FormEvent, useState } from "react";
import { useAppEvent } from "../../lib/appEvents";
import { warmBodyWorker } from "../../lib/bodyWorker";
import * as commands from "../../lib/commands";
import type { RequestItem, RequestRun, TlsVerification } from "../../lib/model";
import { byPlatform } from "../../lib/platform";
import { useAction } from "../../lib/useAction";
import { useEnvironmentStore } from "../../stores/environments";
import { type Layout, useLayoutStore } from "../../stores/layout";
import { isDirty, type RequestTab, useTabStore } from "../../stores/tabs";
import { CodeEditor } from "../editors/CodeEditor";
import { saveTitle } from "../editors/saveTitle";
import { TabStrip } from "../editors/TabStrip";
import { SplitPane } from "../frame/SplitPane";
import { methodLabel } from "../projects/MethodBadge";
import { ResponseViewer } from "../response/ResponseViewer";
import { AuthEditor } from "../variables/AuthEditor";
import { KeyValueTable } from "../variables/KeyValueTable";
import { BodyEditor } from "./BodyEditor";
import { RequestDocs } from "./RequestDocs";
import { initialSection, isRequestSection, methods, parseQueryRows, type RequestSection, requestSections, withQueryRows } from "./requestRules";
import { SnippetPanel } from "./SnippetPanel";
import { UrlField } from "./UrlField";
import { useKnownVariables } from "./useKnownVariables";

export interface RequestEditorProps {
  tab: RequestTab;
  environmentId: string | null;
  layout: Layout;
  readOnly: boolean;
  shared: boolean;
  signedIn: boolean;
  onSave: (projectId: string, request: RequestItem) => Promise<boolean>;
  onDeleteExample?: (projectId: string, requestId: string, exampleId: string) => Promise<void>;
  /** What the response pane shows. */
  responsePane: { run: RequestRun | null; sending: boolean; onExampleSaved: () => void };
}

export const answeredMark = "qrv:send-answered";

function currentTab(key: string): RequestTab | undefined {
  const tab = useTabStore.getState().tabs.find((t) => t.key === key);
  return tab?.kind === "request" ? tab : undefined;
}

const tlsHint =
  "Turn off for servers with self-signed or internal certificates. The connection is then not protected against interception. The request’s choice wins over the environment’s.";

function TlsSettings({ value, onChange, readOnly, environmentId }: { value: TlsVerification; onChange: (v: TlsVerification) => void; readOnly: boolean; environmentId: string | null }) {
  const verifies = useEnvironmentStore((state) => state.environments.find((e) => e.id === environmentId)?.verifyTls ?? true);
  return (
    <div className="request-settings">
      <label className="field">
        <span>Verify TLS certificate</span>
        <select value={value} disabled={readOnly} onChange={(event) => onChange(event.target.value as TlsVerification)}>
          <option value="inherit">Environment setting ({verifies ? "verify" : "don’t verify"})</option>
          <option value="on">Verify</option>
          <option value="off">Don’t verify</option>
        </select>
      </label>
      <p className="hint">{tlsHint}</p>
    </div>
  );
}

export function RequestEditor(props: RequestEditorProps) {
  const { tab, environmentId, layout, readOnly, shared, signedIn, onSave, onDeleteExample, responsePane } = props;
  const { projectId, requestId, draft } = tab;
  const { error, run } = useAction();
  // Evaluated once, when the tab's editor is created.
  const [firstSection] = useState<RequestSection>(() => initialSection(tab.draft));
  const section: RequestSection = isRequestSection(tab.section) ? tab.section : firstSection;
  const codePanelOpen = useLayoutStore((state) => state.codePanelOpen);
  const known = useKnownVariables(projectId, environmentId, tab.run);
  const dirty = isDirty(tab);
  const tabs = useTabStore.getState;

  const change = (edit: (draft: RequestItem) => RequestItem) => tabs().updateDraft(requestId, edit);

  const send = () => {
    const current = currentTab(tab.key);
    if (!current || current.sending) return;
    tabs().setSending(requestId, true);
    warmBodyWorker();
    run(async () => {
      try {
        // Always the draft, saved or not: the native side sends it in place of the stored request.
        const answer = await commands.sendRequest(projectId, requestId, environmentId, current.draft);
        // For profiling: where the answer reached the page (the response benchmark reads it).
        performance.mark(answeredMark);
        // To the tab of this request, also when another tab is shown by now.
        tabs().setRun(requestId, answer);
      } finally {
        tabs().setSending(requestId, false);
      }
    });
  };

  const save = () => {
    const current = currentTab(tab.key);
    if (!current) return;
    const sent = current.draft;
    run(async () => {
      if (await onSave(projectId, sent)) tabs().markSaved(requestId, sent, sent);
    });
  };

  useAppEvent("send", send);
  useAppEvent("save", () => {
    const current = currentTab(tab.key);
    if (!readOnly && current && isDirty(current)) save();
  });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    send();
  };

  const method = draft.method;
  const offered: string[] = methods.includes(method as (typeof methods)[number]) ? [...methods] : [...methods, method];

  const requestLine = (
    <form className="request-line" aria-label="Request line" onSubmit={submit}>
      <select
        className="method-select"
        aria-label="Method"
        data-method={methodLabel(method)}
        value={method}
        disabled={readOnly}
        onChange={(event) => change((d) => ({ ...d, method: event.target.value }))}
      >
        {offered.map((value) => (
          <option key={value} value={value}>
            {value.toUpperCase()}
          </option>
        ))}
      </select>
      <UrlField value={draft.url} known={known} readOnly={readOnly} onChange={(url) => change((d) => ({ ...d, url }))} />
      <button type="submit" className="primary send-button" disabled={tab.sending} title={`Send (${byPlatform("⌘↵", "Ctrl+Enter")})`}>
        {tab.sending ? "Sending…" : "Send"}
        <span className="send-shortcut">{byPlatform("⌘↵", "Ctrl+Enter")}</span>
      </button>
      <button type="button" className="save-button" disabled={readOnly || !dirty} title={saveTitle()} onClick={save}>
        Save
      </button>
      <button
        type="button"
        className="code-button"
        aria-pressed={codePanelOpen}
        title="Show the request as code"
        onClick={() => useLayoutStore.getState().setCodePanelOpen(!codePanelOpen)}
      >
        {"</>"} Code
      </button>
    </form>
  );

  const sectionContent = () => {
    switch (section) {
      case "params":
        return (
          <KeyValueTable
            label="Param"
            showEnabled={false}
            readOnly={readOnly}
            rows={parseQueryRows(draft.url)}
            onChange={(rows) => change((d) => ({ ...d, url: withQueryRows(d.url, rows) }))}
          />
        );
      case "headers":
        return <KeyValueTable label="Header" readOnly={readOnly} rows={draft.headers} onChange={(headers) => change((d) => ({ ...d, headers }))} />;
      case "body":
        return <BodyEditor body={draft.body} readOnly={readOnly} onChange={(body) => change((d) => ({ ...d, body }))} />;
      case "auth":
        return <AuthEditor auth={draft.auth} allowInherit readOnly={readOnly} onChange={(auth) => change((d) => ({ ...d, auth }))} />;
      case "pre":
        return (
          <CodeEditor
            label="Pre-request script"
            language="javascript"
            fill
            readOnly={readOnly}
            value={draft.scripts.preRequest}
            onChange={(preRequest) => change((d) => ({ ...d, scripts: { ...d.scripts, preRequest } }))}
          />
        );
      case "tests":
        return (
          <CodeEditor
            label="Post-response script"
            language="javascript"
            fill
            readOnly={readOnly}
            value={draft.scripts.test}
            onChange={(test) => change((d) => ({ ...d, scripts: { ...d.scripts, test } }))}
          />
        );
      case "docs":
        return (
          <RequestDocs
            projectId={projectId}
            requestId={requestId}
            description={draft.description}
            onDescription={(description) => change((d) => ({ ...d, description }))}
            examples={tab.saved.examples}
            readOnly={readOnly}
            shared={shared}
            signedIn={signedIn}
            onDeleteExample={
              onDeleteExample && ((exampleId) => run(() => onDeleteExample(projectId, requestId, exampleId)))
            }
          />
        );
      case "settings":
        return (
          <TlsSettings
            value={draft.tlsVerification}
            readOnly={readOnly}
            environmentId={environmentId}
            onChange={(tlsVerification) => change((d) => ({ ...d, tlsVerification }))}
          />
        );
    }
  };

  const sections = (
    <div className="request-sections" data-section={section}>
      <TabStrip label="Request sections" tabs={requestSections} selected={section} onSelect={(id) => tabs().setSection(requestId, id)}>
        {sectionContent()}
      </TabStrip>
    </div>
  );

  const response = (
    <ResponseViewer
      run={responsePane.run}
      sending={responsePane.sending}
      projectId={projectId}
      requestId={requestId}
      onExampleSaved={responsePane.onExampleSaved}
      readOnly={readOnly}
    />
  );

  return (
    <section className="request-editor" aria-label="Request editor">
      {requestLine}
      {error !== null && (
        <p role="alert" className="request-error">
          {error}
        </p>
      )}
      <div className="request-editor-body">
        <SplitPane
          id="code-panel"
          direction="row"
          sizedPane="second"
          defaultSize={380}
          minSize={260}
          maxSize={900}
          collapsed={!codePanelOpen}
          label="Resize code panel"
          handle="line"
          first={
            <div className="request-editor-main">
              <SplitPane
                id={`request-${layout}`}
                direction={layout === "stacked" ? "column" : "row"}
                defaultSize={layout === "stacked" ? 300 : 520}
                minSize={160}
                maxSize={1400}
                label="Resize request and response"
                first={sections}
                second={response}
              />
            </div>
          }
          second={
            codePanelOpen ? (
              <SnippetPanel
                projectId={projectId}
                requestId={requestId}
                environmentId={environmentId}
                draft={draft}
                onClose={() => useLayoutStore.getState().setCodePanelOpen(false)}
              />
            ) : null
          }
        />
      </div>
    </section>
  );
}
