// The application menu's actions and flags as the workbench's state gives them; `useAppMenu`
// installs the menu and the window-wide shortcuts.
import { useShallow } from "zustand/react/shallow";
import { emitAppEvent } from "../../lib/appEvents";
import * as commands from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { ProjectSummary } from "../../lib/model";
import { currentPlatform } from "../../lib/platform";
import { shell } from "../../lib/shell";
import type { MoveTarget } from "../../stores/access";
import { selectIsAdmin, selectSignedIn, useAuthStore } from "../../stores/auth";
import { useLayoutStore } from "../../stores/layout";
import type { Tab } from "../../stores/tabs";
import { useTabStore } from "../../stores/tabs";
import { useThemeStore } from "../../stores/theme";
import { useWorkspaceStore } from "../../stores/workspaces";
import type { ProjectActions } from "../projects/projectActions";
import type { AppMenuActions } from "./appMenu";
import type { SheetState } from "./sheets";
import { closeTabAsking, quitAsking } from "./tabClosing";
import { checkForUpdates } from "./updates";
import { useAppMenu } from "./useAppMenu";

/** The maker's legal-notice and privacy pages. */
export const legalNoticeUrl = "https://quorvane.app/impressum";
export const privacyUrl = "https://quorvane.app/datenschutz";

const savableKinds = new Set<Tab["kind"]>(["request", "projectSettings", "folderSettings", "environments", "suites"]);

export interface WorkbenchMenuInput {
  sheet: SheetState | null;
  openSheet: (sheet: SheetState) => void;
  currentId: string | null;
  summary: ProjectSummary | undefined;
  readOnly: boolean;
  moveTargets: MoveTarget[];
  /** The tab the work area shows, if any. */
  shownTab: Tab | undefined;
  actions: ProjectActions;
  setAppError: (message: string | null) => void;
  setMenuError: (message: string | null) => void;
}

export function useWorkbenchMenu(input: WorkbenchMenuInput): void {
  const { sheet, openSheet, currentId, summary, readOnly, moveTargets, shownTab, actions, setAppError } = input;
  const preference = useThemeStore((state) => state.preference);
  const { layout, indent } = useLayoutStore(useShallow((state) => ({ layout: state.layout, indent: state.indent })));
  const signedIn = useAuthStore(selectSignedIn);
  const isAdmin = useAuthStore(selectIsAdmin);
  const workspaces = useWorkspaceStore((state) => state.workspaces);

  // "With no sheet": these act only while no sheet is open.
  const noSheet = sheet === null;
  const fail = (error: unknown) => setAppError(errorMessage(error));
  const windowOp = (op: () => Promise<void>) => () => void op().catch(fail);
  const menuActions: AppMenuActions = {
    // The check tells its own outcome and failure in a dialog; it never rejects.
    checkForUpdates: () => void checkForUpdates(true),
    openLegalNotice: () => void commands.openExternal(legalNoticeUrl).catch(fail),
    openPrivacy: () => void commands.openExternal(privacyUrl).catch(fail),
    openSettings: () => {
      if (currentId !== null) actions.openProjectView({ kind: "projectSettings", projectId: currentId });
    },
    newRequest: () => {
      if (noSheet && currentId !== null && !readOnly) actions.addToProject(currentId, "request");
    },
    newProject: () => openSheet({ kind: "newProject" }),
    importProject: () => openSheet({ kind: "import" }),
    exportProject: () => {
      if (noSheet && currentId !== null) openSheet({ kind: "export", projectId: currentId });
    },
    shareProject: () => {
      if (noSheet && currentId !== null) openSheet({ kind: "share", projectId: currentId });
    },
    moveProject: (workspaceId) => {
      if (noSheet && currentId !== null) actions.moveProject(currentId, workspaceId);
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
    signIn: () => openSheet({ kind: "login" }),
    // A failed sign-out is the auth store's error.
    signOut: () => void useAuthStore.getState().signOut(),
    openInvites: () => useTabStore.getState().openView({ kind: "invites" }),
    openMembers: (workspaceId) => useTabStore.getState().openView({ kind: "members", workspaceId }),
    newWorkspace: () => {
      if (noSheet) openSheet({ kind: "newWorkspace" });
    },
    syncNow: () => actions.onSyncNow(),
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
    input.setMenuError,
  );
}
