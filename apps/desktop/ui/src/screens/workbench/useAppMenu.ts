import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { errorMessage } from "../../lib/errors";
import { setAppMenu } from "../../lib/menu";
import { useWindowShortcut } from "../frame/useWindowShortcut";
import { type AppMenuActions, type AppMenuFlags, buildAppMenu } from "./appMenu";

/**
 * Installs the application menu, again whenever a flag changes. The installed menu calls the
 * actions of the latest render. Choosing a theme, layout or indentation item rebuilds the menu
 * even when the value stayed, so its check marks always show the stored values.
 */
export function useAppMenu(flags: AppMenuFlags, actions: AppMenuActions, setMenuError: (message: string | null) => void) {
  const latest = useRef(actions);
  const latestSetError = useRef(setMenuError);
  useLayoutEffect(() => {
    latest.current = actions;
    latestSetError.current = setMenuError;
  });
  const [revision, setRevision] = useState(0);

  const proxy = useMemo<AppMenuActions>(() => {
    const bump = () => setRevision((n) => n + 1);
    return {
      checkForUpdates: () => latest.current.checkForUpdates(),
      openLegalNotice: () => latest.current.openLegalNotice(),
      openPrivacy: () => latest.current.openPrivacy(),
      openSettings: () => latest.current.openSettings(),
      newRequest: () => latest.current.newRequest(),
      newProject: () => latest.current.newProject(),
      importProject: () => latest.current.importProject(),
      exportProject: () => latest.current.exportProject(),
      shareProject: () => latest.current.shareProject(),
      moveProject: (workspaceId) => latest.current.moveProject(workspaceId),
      save: () => latest.current.save(),
      closeTab: () => latest.current.closeTab(),
      setTheme: (preference) => {
        latest.current.setTheme(preference);
        bump();
      },
      setLayout: (layout) => {
        latest.current.setLayout(layout);
        bump();
      },
      setIndent: (indent) => {
        latest.current.setIndent(indent);
        bump();
      },
      toggleSidebar: () => latest.current.toggleSidebar(),
      send: () => latest.current.send(),
      quit: () => latest.current.quit(),
      minimize: () => latest.current.minimize(),
      toggleMaximize: () => latest.current.toggleMaximize(),
      signIn: () => latest.current.signIn(),
      signOut: () => latest.current.signOut(),
      openInvites: () => latest.current.openInvites(),
      openMembers: (workspaceId) => latest.current.openMembers(workspaceId),
      newWorkspace: () => latest.current.newWorkspace(),
      syncNow: () => latest.current.syncNow(),
    };
  }, []);

  const {
    theme,
    layout,
    indent,
    hasProject,
    hasRequestTab,
    hasSavableTab,
    platform,
    signedIn,
    canShare,
    moveTargets,
    isAdmin,
    workspaces,
    canSave,
  } = flags;
  useEffect(() => {
    let current = true;
    const menu = buildAppMenu(proxy, {
      theme,
      layout,
      indent,
      hasProject,
      hasRequestTab,
      hasSavableTab,
      platform,
      signedIn,
      canShare,
      moveTargets,
      isAdmin,
      workspaces,
      canSave,
    });
    setAppMenu(menu).then(
      () => current && latestSetError.current(null),
      (error: unknown) => current && latestSetError.current(errorMessage(error)),
    );
    return () => {
      current = false;
    };
  }, [proxy, theme, layout, indent, hasProject, hasRequestTab, hasSavableTab, platform, signedIn, canShare, moveTargets, isAdmin, workspaces, canSave, revision]);

  useWindowShortcut("s", () => latest.current.save());
  useWindowShortcut("Enter", () => latest.current.send());
}
