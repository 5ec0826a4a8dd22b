// Bringing the page up to date after synchronisation changed stored documents.
import { useEffect, useLayoutEffect, useRef } from "react";
import * as commands from "../lib/commands";
import { holdSubscription } from "../lib/commands";
import { errorMessage } from "../lib/errors";
import type { Project, RequestItem } from "../lib/model";
import { allRequests } from "../lib/tree";
import { selectSignedIn, useAuthStore } from "./auth";
import { useEnvironmentStore } from "./environments";
import { useProjectStore } from "./projects";
import { useSyncStatusStore } from "./syncStatus";
import { useTabStore } from "./tabs";
import { useWorkspaceStore } from "./workspaces";

export type ErrorSetter = (message: string | null) => void;

function openRequestsOf(project: Project): RequestItem[] {
  const open = new Set(
    useTabStore
      .getState()
      .tabs.filter((tab) => tab.kind === "request" && tab.projectId === project.id)
      .map((tab) => (tab.kind === "request" ? tab.requestId : "")),
  );
  return allRequests(project).filter((request) => open.has(request.id));
}

/** One pass; answers whether every read of the other projects succeeded. */
async function reloadPass(setAppError: ErrorSetter): Promise<boolean> {
  const projects = useProjectStore.getState();
  await Promise.all([projects.loadSummaries(), useWorkspaceStore.getState().load()]);

  const currentId = useProjectStore.getState().currentId;
  useProjectStore.getState().invalidate(currentId);
  const [current] = await Promise.all([
    currentId === null ? Promise.resolve(null) : useProjectStore.getState().refresh(currentId),
    useEnvironmentStore.getState().load(currentId),
  ]);
  if (current) useTabStore.getState().syncSaved(current.id, openRequestsOf(current));

  let complete = true;
  const others: string[] = [];
  for (const tab of useTabStore.getState().tabs) {
    if (tab.kind === "request" && tab.projectId !== currentId && !others.includes(tab.projectId)) others.push(tab.projectId);
  }
  for (const projectId of others) {
    if (!useProjectStore.getState().summaries.some((summary) => summary.id === projectId)) {
      useTabStore.getState().syncSaved(projectId, []);
      continue;
    }
    try {
      const project = await commands.getProject(projectId);
      useTabStore.getState().syncSaved(projectId, openRequestsOf(project));
    } catch (error) {
      setAppError(errorMessage(error));
      complete = false;
    }
  }
  return complete;
}

const guard = { running: false, pending: false };

/**
 * Reloads summaries, workspaces, the current project, its environments and the open request tabs.
 * Passes never overlap: any number of calls during a pass fold into one more pass after it.
 */
export async function reloadFromServer(setAppError: ErrorSetter): Promise<void> {
  if (guard.running) {
    guard.pending = true;
    return;
  }
  guard.running = true;
  try {
    do {
      guard.pending = false;
      try {
        if (await reloadPass(setAppError)) setAppError(null);
      } catch (error) {
        setAppError(errorMessage(error));
      }
    } while (guard.pending);
  } finally {
    guard.running = false;
  }
}

/**
 * Follows the native sync events while mounted: "sync://status" replaces the sync status and
 * "sync://changed" runs the most recent reload function given. The status is also read at mount
 * and whenever the user signs in or out.
 */
export function useSyncFeed(reload: () => Promise<void>): void {
  const latest = useRef(reload);
  useLayoutEffect(() => {
    latest.current = reload;
  });
  const signedIn = useAuthStore(selectSignedIn);

  useEffect(() => {
    // load keeps the status as it was when the read fails.
    void useSyncStatusStore.getState().load();
  }, [signedIn]);

  useEffect(() => {
    const releaseStatus = holdSubscription(commands.onSyncStatus((status) => useSyncStatusStore.getState().setStatus(status)));
    // The reload shows its own failures (reloadFromServer never rejects).
    const releaseChanged = holdSubscription(commands.onSyncChanged(() => void latest.current()));
    return () => {
      releaseStatus();
      releaseChanged();
    };
  }, []);
}
