import { errorMessage } from "../../lib/errors";
import type { Layout } from "../../stores/layout";
import { useProjectStore } from "../../stores/projects";
import type { Tab } from "../../stores/tabs";
import { LayersIcon } from "../frame/icons";
import type { ProjectActions } from "../projects/projectActions";
import { SuitesView } from "../suites/SuitesView";
import { InvitesView } from "../team/InvitesView";
import { MembersView } from "../team/MembersView";
import { RequestEditor } from "../request/RequestEditor";
import { RunnerView } from "../runner/RunnerView";
import { SettingsPage } from "../settings/SettingsPage";
import { EnvironmentManager } from "../variables/EnvironmentManager";

export interface WorkAreaProps {
  currentId: string | null;
  tab: Tab | undefined;
  environmentId: string | null;
  layout: Layout;
  readOnly: boolean;
  shared: boolean;
  signedIn: boolean;
  actions: ProjectActions;
  onNewProject: () => void;
  onImport: () => void;
  setAppError: (message: string | null) => void;
}

function NoProjectsView({ onNewProject, onImport }: { onNewProject: () => void; onImport: () => void }) {
  const error = useProjectStore((state) => state.error);
  return (
    <div className="empty-state">
      <LayersIcon />
      <h2>No projects yet</h2>
      <p>Create a project for your requests, or import a Quorvane or Postman file.</p>
      {error !== null && <p role="alert">{error}</p>}
      <div className="empty-state-actions">
        <button type="button" className="primary" onClick={onNewProject}>
          Create project
        </button>
        <button type="button" onClick={onImport}>
          Import…
        </button>
      </div>
    </div>
  );
}

function TabScreen({ tab, ...props }: WorkAreaProps & { tab: Tab }) {
  const project = useProjectStore((state) => ("projectId" in tab ? state.projects[tab.projectId] : undefined));
  switch (tab.kind) {
    case "request":
      return (
        <RequestEditor
          tab={tab}
          environmentId={props.environmentId}
          layout={props.layout}
          readOnly={props.readOnly}
          shared={props.shared}
          signedIn={props.signedIn}
          onSave={props.actions.saveRequest}
          onDeleteExample={props.actions.deleteExample}
          responsePane={{
            run: tab.run,
            sending: tab.sending,
            onExampleSaved: () =>
              void props.actions.exampleSaved(tab.projectId).catch((e: unknown) => props.setAppError(errorMessage(e))),
          }}
        />
      );
    case "runner":
      return project ? <RunnerView project={project} environmentId={props.environmentId} /> : null;
    case "suites":
      return project ? <SuitesView project={project} /> : null;
    case "projectSettings":
      return <SettingsPage projectId={tab.projectId} folderId={null} />;
    case "folderSettings":
      return <SettingsPage projectId={tab.projectId} folderId={tab.folderId} />;
    case "environments":
      return <EnvironmentManager projectId={tab.projectId} />;
    case "invites":
      return <InvitesView />;
    case "members":
      return <MembersView workspaceId={tab.workspaceId} />;
  }
}

export function WorkArea(props: WorkAreaProps) {
  const loaded = useProjectStore((state) => state.loaded);
  // A global view (members, invites) opened from the menu still shows without any project.
  if (loaded && props.currentId === null && !props.tab)
    return <NoProjectsView onNewProject={props.onNewProject} onImport={props.onImport} />;
  if (!props.tab) return <p className="hint shell-hint">Open a request from the sidebar, or create one with the + button.</p>;
  // Keyed by the tab, so each tab keeps its own screen state.
  return <TabScreen key={props.tab.key} {...props} tab={props.tab} />;
}
