import { useEffect, useRef } from "react";
import type { Folder } from "../../lib/model";
import { findItem } from "../../lib/tree";
import { useProjectReadOnly } from "../../stores/access";
import { selectSignedIn, useAuthStore } from "../../stores/auth";
import { useProjectStore, useProjectSummary } from "../../stores/projects";
import { FolderSettingsPage } from "./FolderSettingsPage";
import { ProjectSettingsPage } from "./ProjectSettingsPage";

export const folderGone = "This folder no longer exists.";

function folderOf(project: { items: Folder["items"] } | undefined, folderId: string): Folder | undefined {
  const item = project && findItem(project.items, folderId);
  return item?.type === "folder" ? item : undefined;
}

/** The settings of a project (no folder id) or of one of its folders, in a tab of their own. */
export function SettingsPage({ projectId, folderId }: { projectId: string; folderId: string | null }) {
  const project = useProjectStore((state) => state.projects[projectId]);
  const summary = useProjectSummary(projectId);
  const readOnly = useProjectReadOnly(projectId);
  const signedIn = useAuthStore(selectSignedIn);
  const shared = summary?.workspaceId != null;

  useEffect(() => {
    // A project that cannot be read is the project store's error.
    void useProjectStore.getState().open(projectId);
  }, [projectId]);

  // The folder as it was when the page opened: null once looked up and missing.
  const first = useRef<{ folderId: string; folder: Folder | null } | undefined>(undefined);
  if (project && folderId !== null && first.current?.folderId !== folderId) {
    first.current = { folderId, folder: folderOf(project, folderId) ?? null };
  }

  if (!project) return <p className="settings-loading">Loading…</p>;
  const flags = { readOnly, shared, signedIn };
  if (folderId === null) return <ProjectSettingsPage key={projectId} project={project} {...flags} />;
  const opened = first.current?.folder;
  if (!opened) {
    return (
      <section className="settings" aria-label="Folder settings">
        <p role="alert">{folderGone}</p>
      </section>
    );
  }
  return <FolderSettingsPage key={folderId} projectId={projectId} first={opened} now={folderOf(project, folderId)} {...flags} />;
}
