// The page's layout: the sidebar beside the work column (toolbar, work area, status bar), and the
// sheet host. It holds the open sheet and the status-bar messages; every other piece of state is
// in the stores, and each region is a component of its own.
import { useCallback, useEffect, useLayoutEffect, useMemo, useState } from "react";
import * as commands from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { AppInfo } from "../../lib/model";
import { useLatestAnswer } from "../../lib/useAction";
import { shell } from "../../lib/shell";
import { useProjectMoveTargets, useProjectReadOnly } from "../../stores/access";
import { selectSignedIn, useAuthStore } from "../../stores/auth";
import { useEnvironmentStore } from "../../stores/environments";
import { useLayoutStore } from "../../stores/layout";
import { useProjectStore, useProjectSummary } from "../../stores/projects";
import { reloadFromServer, useSyncFeed } from "../../stores/reload";
import { activeTabOf, useTabStore } from "../../stores/tabs";
import { useThemeStore } from "../../stores/theme";
import { useWorkspaceStore } from "../../stores/workspaces";
import { SplitPane } from "../frame/SplitPane";
import { projectActions } from "../projects/projectActions";
import { SheetHost } from "./SheetHost";
import { type SheetState, sheetProjectId } from "./sheets";
import { Sidebar } from "./Sidebar";
import { StatusBar, type StatusMessages } from "./StatusBar";
import { Toolbar } from "./Toolbar";
import { checkForUpdatesOnce } from "./updates";
import { useWorkbenchMenu } from "./useWorkbenchMenu";
import { WorkArea } from "./WorkArea";

/** Start-up and upkeep: the update check, app info, the first loads, and what follows the current project. */
function useWorkbenchUpkeep(currentId: string | null, setMessages: (change: (m: StatusMessages) => StatusMessages) => void) {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const signedIn = useAuthStore(selectSignedIn);
  const preference = useThemeStore((state) => state.preference);

  useLatestAnswer(commands.appInfo, [], setInfo, (appInfoError) => setMessages((m) => ({ ...m, appInfoError })));

  // Each store keeps the failure of its own load as its error, shown where the store is shown.
  useEffect(() => {
    checkForUpdatesOnce();
    void useProjectStore.getState().loadSummaries();
    void useAuthStore.getState().refresh();
  }, []);

  useEffect(() => {
    // The workspace store keeps its own error; the toolbar shows the list it has.
    if (signedIn) void useWorkspaceStore.getState().load();
  }, [signedIn]);

  // Before paint, so the new project's tabs never show with the old project's environments.
  useLayoutEffect(() => {
    // A failed load is the environment store's error.
    void useEnvironmentStore.getState().load(currentId);
    useTabStore.getState().showProject(currentId);
  }, [currentId]);

  useEffect(() => {
    shell()
      .window.setTheme(preference === "system" ? null : preference)
      .catch((error: unknown) => setMessages((m) => ({ ...m, appError: errorMessage(error) })));
  }, [preference, setMessages]);

  return info;
}

export function Workbench() {
  const [sheet, setSheet] = useState<SheetState | null>(null);
  const [messages, setMessages] = useState<StatusMessages>({ appInfoError: null, appError: null, menuError: null });
  const setAppError = useCallback((appError: string | null) => setMessages((m) => ({ ...m, appError })), []);
  const setMenuError = useCallback((menuError: string | null) => setMessages((m) => ({ ...m, menuError })), []);
  const reload = useCallback(() => reloadFromServer(setAppError), [setAppError]);

  const currentId = useProjectStore((state) => state.currentId);
  const summary = useProjectSummary(currentId);
  const sidebarCollapsed = useLayoutStore((state) => state.sidebarCollapsed);
  const layout = useLayoutStore((state) => state.layout);
  const signedIn = useAuthStore(selectSignedIn);
  const environmentId = useEnvironmentStore((state) => state.activeId);
  const readOnly = useProjectReadOnly(currentId);
  const moveTargets = useProjectMoveTargets(currentId);
  const activeTab = useTabStore(activeTabOf);
  // A project tab shows only while its project is the current one.
  const shownTab =
    activeTab && (activeTab.kind === "members" || activeTab.kind === "invites" || activeTab.projectId === currentId)
      ? activeTab
      : undefined;

  const actions = useMemo(
    () => projectActions({ openSheet: setSheet, setAppError, reloadFromServer: reload, readOnly, projectMoveTargets: moveTargets }),
    [setAppError, reload, readOnly, moveTargets],
  );

  const info = useWorkbenchUpkeep(currentId, setMessages);
  useSyncFeed(reload);

  // A sheet bound to a project closes once another project is current.
  useEffect(() => {
    const bound = sheetProjectId(sheet);
    if (bound !== null && bound !== currentId) setSheet(null);
  }, [sheet, currentId]);

  useWorkbenchMenu({ sheet, openSheet: setSheet, currentId, summary, readOnly, moveTargets, shownTab, actions, setAppError, setMenuError });

  const work = (
    <div className="shell-work">
      <Toolbar
        currentId={currentId}
        readOnly={readOnly}
        sidebarCollapsed={sidebarCollapsed}
        actions={actions}
        openSheet={setSheet}
        setAppError={setAppError}
      />
      <main className="shell-content">
        <WorkArea
          currentId={currentId}
          tab={shownTab}
          environmentId={environmentId}
          layout={layout}
          readOnly={readOnly}
          shared={summary?.workspaceId != null}
          signedIn={signedIn}
          actions={actions}
          onNewProject={() => setSheet({ kind: "newProject" })}
          onImport={() => setSheet({ kind: "import" })}
          setAppError={setAppError}
        />
      </main>
      <StatusBar
        info={info}
        {...messages}
        dismiss={(which) => setMessages((m) => ({ ...m, [which]: null }))}
        onShowConflicts={() => setSheet({ kind: "conflicts" })}
      />
    </div>
  );

  return (
    <div className="shell" data-sidebar={sidebarCollapsed ? "collapsed" : "open"}>
      <SplitPane
        id="sidebar"
        direction="row"
        defaultSize={280}
        minSize={200}
        maxSize={480}
        collapsed={sidebarCollapsed}
        label="Resize sidebar"
        handle="line"
        first={<Sidebar currentId={currentId} readOnly={readOnly} moveTargets={moveTargets} actions={actions} openSheet={setSheet} />}
        second={work}
      />
      <SheetHost
        sheet={sheet}
        currentProjectName={summary?.name ?? ""}
        onClose={() => setSheet(null)}
        rename={actions.renameProject}
        newWorkspace={actions.onNewWorkspace}
        // The reload shows its own failure as the app's error; it never rejects.
        onShared={() => void reload()}
      />
    </div>
  );
}
