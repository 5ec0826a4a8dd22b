import { useCallback, useEffect, useLayoutEffect, useMemo, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { emitAppEvent } from "../../lib/appEvents";
import * as commands from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { AppInfo } from "../../lib/model";
import { currentPlatform } from "../../lib/platform";
import { dragRegion, shell } from "../../lib/shell";
import { useProjectMoveTargets, useProjectReadOnly } from "../../stores/access";
import { selectIsAdmin, selectSignedIn, useAuthStore } from "../../stores/auth";
import { useEnvironmentStore } from "../../stores/environments";
import { useLayoutStore } from "../../stores/layout";
import { useProjectStore } from "../../stores/projects";
import { reloadFromServer, useSyncFeed } from "../../stores/reload";
import { activeTabOf, type Tab, useTabStore } from "../../stores/tabs";
import { useThemeStore } from "../../stores/theme";
import { useWorkspaceStore } from "../../stores/workspaces";
import { DotsIcon, PlusIcon, SidebarIcon, SlidersIcon } from "../frame/icons";
import { SplitPane } from "../frame/SplitPane";
import { AccountButton, EnvironmentSelector, ProjectSwitcher, ProjectTree } from "../placeholders";
import { projectActions } from "../projects/projectActions";
import type { AppMenuActions } from "./appMenu";
import { SheetHost } from "./SheetHost";
import { type SheetState, sheetProjectId } from "./sheets";
import { StatusBar, type StatusMessages } from "./StatusBar";
import { closeTabAsking, quitAsking } from "./tabClosing";
import { TabsBar } from "./TabsBar";
import { ThemeToggle } from "./ThemeToggle";
import { checkForUpdates, checkForUpdatesOnce } from "./updates";
import { useAppMenu } from "./useAppMenu";
import { WorkArea } from "./WorkArea";

/** The maker's legal-notice and privacy pages. */
export const legalNoticeUrl = "https://quorvane.app/impressum";
export const privacyUrl = "https://quorvane.app/datenschutz";

const savableKinds = new Set<Tab["kind"]>(["request", "projectSettings", "folderSettings", "environments", "suites"]);

export function Workbench() {
  const [sheet, setSheet] = useState<SheetState | null>(null);
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [messages, setMessages] = useState<StatusMessages>({ appInfoError: null, appError: null, menuError: null });
  const setAppError = useCallback((appError: string | null) => setMessages((m) => ({ ...m, appError })), []);
  const setMenuError = useCallback((menuError: string | null) => setMessages((m) => ({ ...m, menuError })), []);
  const reload = useCallback(() => reloadFromServer(setAppError), [setAppError]);

  const currentId = useProjectStore((state) => state.currentId);
  const summary = useProjectStore((state) => state.summaries.find((s) => s.id === currentId));
  const preference = useThemeStore((state) => state.preference);
  const { layout, indent, sidebarCollapsed } = useLayoutStore(
    useShallow((state) => ({ layout: state.layout, indent: state.indent, sidebarCollapsed: state.sidebarCollapsed })),
  );
  const signedIn = useAuthStore(selectSignedIn);
  const isAdmin = useAuthStore(selectIsAdmin);
  const workspaces = useWorkspaceStore((state) => state.workspaces);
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

  // ---- Start-up and upkeep --------------------------------------------------------------------

  useEffect(() => {
    checkForUpdatesOnce();
    let live = true;
    commands.appInfo().then(
      (answer) => live && setInfo(answer),
      (error: unknown) => live && setMessages((m) => ({ ...m, appInfoError: errorMessage(error) })),
    );
    void useProjectStore.getState().loadSummaries();
    void useAuthStore.getState().refresh();
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (signedIn) void useWorkspaceStore.getState().load();
  }, [signedIn]);

  // Before paint, so the new project's tabs never show with the old project's environments.
  useLayoutEffect(() => {
    void useEnvironmentStore.getState().load(currentId);
    useTabStore.getState().showProject(currentId);
  }, [currentId]);

  // A sheet bound to a project closes once another project is current.
  useEffect(() => {
    const bound = sheetProjectId(sheet);
    if (bound !== null && bound !== currentId) setSheet(null);
  }, [sheet, currentId]);

  useEffect(() => {
    shell()
      .window.setTheme(preference === "system" ? null : preference)
      .catch((error: unknown) => setAppError(errorMessage(error)));
  }, [preference, setAppError]);

  useSyncFeed(reload);

  // ---- Application menu -----------------------------------------------------------------------

  const noSheet = sheet === null;
  const fail = (error: unknown) => setAppError(errorMessage(error));
  const windowOp = (op: () => Promise<void>) => () => void op().catch(fail);
  const menuActions: AppMenuActions = {
    checkForUpdates: () => void checkForUpdates(true),
    openLegalNotice: () => void commands.openExternal(legalNoticeUrl).catch(() => undefined),
    openPrivacy: () => void commands.openExternal(privacyUrl).catch(() => undefined),
    openSettings: () => {
      if (currentId !== null) void actions.openProjectView({ kind: "projectSettings", projectId: currentId });
    },
    newRequest: () => {
      if (noSheet && currentId !== null && !readOnly) void actions.addToProject(currentId, "request");
    },
    newProject: () => setSheet({ kind: "newProject" }),
    importProject: () => setSheet({ kind: "import" }),
    exportProject: () => {
      if (noSheet && currentId !== null) setSheet({ kind: "export", projectId: currentId });
    },
    shareProject: () => {
      if (noSheet && currentId !== null) setSheet({ kind: "share", projectId: currentId });
    },
    moveProject: (workspaceId) => {
      if (noSheet && currentId !== null) void actions.moveProject(currentId, workspaceId);
    },
    save: () => {
      if (noSheet && !readOnly) emitAppEvent("save");
    },
    closeTab: () => {
      if (noSheet && shownTab) void closeTabAsking(shownTab.key).catch(fail);
    },
    setTheme: (p) => useThemeStore.getState().setPreference(p),
    setLayout: (l) => useLayoutStore.getState().setLayout(l),
    setIndent: (i) => useLayoutStore.getState().setIndent(i),
    toggleSidebar: () => useLayoutStore.getState().toggleSidebar(),
    send: () => {
      if (noSheet) emitAppEvent("send");
    },
    quit: () => void quitAsking().catch(fail),
    minimize: windowOp(() => shell().window.minimize()),
    toggleMaximize: windowOp(() => shell().window.toggleMaximize()),
    signIn: () => setSheet({ kind: "login" }),
    signOut: () => void useAuthStore.getState().signOut(),
    openInvites: () => useTabStore.getState().openView({ kind: "invites" }),
    openMembers: (workspaceId) => useTabStore.getState().openView({ kind: "members", workspaceId }),
    newWorkspace: () => {
      if (noSheet) setSheet({ kind: "newWorkspace" });
    },
    syncNow: () => void actions.onSyncNow(),
  };

  useAppMenu(
    {
      theme: preference,
      layout,
      indent,
      hasProject: currentId !== null,
      hasRequestTab: shownTab?.kind === "request",
      hasSavableTab: shownTab !== undefined && savableKinds.has(shownTab.kind),
      platform: currentPlatform(),
      signedIn,
      canShare: signedIn && summary !== undefined && summary.workspaceId === null,
      moveTargets,
      isAdmin,
      workspaces,
      canSave: !readOnly,
    },
    menuActions,
    setMenuError,
  );

  // ---- Layout ---------------------------------------------------------------------------------

  const toggleSidebar = () => useLayoutStore.getState().toggleSidebar();
  const sidebarButton = (
    <button type="button" className="icon-button" aria-label="Toggle sidebar" title="Toggle sidebar" onClick={toggleSidebar}>
      <SidebarIcon />
    </button>
  );
  const openProjectMenu = (position?: { x: number; y: number }) => void actions.openProjectMenu(position);
  const tabs = useTabStore.getState();

  const sidebar = (
    <nav className="shell-sidebar" aria-label="Sidebar">
      <div className="shell-sidebar-top" {...dragRegion}>
        <span className="shell-spacer" {...dragRegion} />
        {sidebarButton}
      </div>
      <div className="shell-project-row">
        <ProjectSwitcher
          onNewProject={() => setSheet({ kind: "newProject" })}
          onImport={() => setSheet({ kind: "import" })}
          onContextMenu={openProjectMenu}
        />
        <button
          type="button"
          className="icon-button bordered"
          aria-label="Project actions"
          title="Project actions"
          disabled={currentId === null}
          onClick={(event) => {
            const rect = event.currentTarget.getBoundingClientRect();
            openProjectMenu({ x: rect.left, y: rect.bottom });
          }}
        >
          <DotsIcon />
        </button>
        <button
          type="button"
          className="icon-button bordered"
          aria-label="New request"
          title="New request"
          disabled={currentId === null || readOnly}
          onClick={() => currentId !== null && void actions.addToProject(currentId, "request")}
        >
          <PlusIcon />
        </button>
      </div>
      <ProjectTree
        actions={actions}
        readOnly={readOnly}
        projectMoveTargets={moveTargets}
        onRenamed={tabs.rename}
        onItemsRemoved={tabs.closeRequests}
        onItemsMoved={tabs.moveToProject}
      />
    </nav>
  );

  const work = (
    <div className="shell-work">
      <header className="shell-toolbar" {...dragRegion}>
        {sidebarCollapsed && sidebarButton}
        <TabsBar setError={setAppError} readOnly={readOnly} actions={actions} />
        <span className="shell-spacer" {...dragRegion} />
        {readOnly && <span className="view-only-badge">View only</span>}
        <EnvironmentSelector
          onManage={() => currentId !== null && void actions.openProjectView({ kind: "environments", projectId: currentId })}
        />
        <button
          type="button"
          className="icon-button"
          aria-label="Project settings"
          title="Project settings"
          disabled={currentId === null}
          onClick={() =>
            currentId !== null && void actions.openProjectView({ kind: "projectSettings", projectId: currentId })
          }
        >
          <SlidersIcon />
        </button>
        <ThemeToggle />
        <AccountButton onSignIn={() => setSheet({ kind: "login" })} />
      </header>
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
        first={sidebar}
        second={work}
      />
      <SheetHost
        sheet={sheet}
        currentProjectName={summary?.name ?? ""}
        onClose={() => setSheet(null)}
        rename={actions.renameProject}
        newWorkspace={actions.onNewWorkspace}
        onShared={() => void reload()}
      />
    </div>
  );
}
