import type { Project, ProjectSummary, Workspace } from "../../lib/model";
import { findItem } from "../../lib/tree";
import type { Tab } from "../../stores/tabs";

export interface TabLabelContext {
  summaries: ProjectSummary[];
  projects: Record<string, Project>;
  workspaces: Workspace[];
}

export function tabLabel(tab: Tab, { summaries, projects, workspaces }: TabLabelContext): string {
  const projectName = (id: string) => summaries.find((summary) => summary.id === id)?.name ?? "Project";
  switch (tab.kind) {
    case "request":
      return tab.draft.name;
    case "runner":
      return `Runner · ${projectName(tab.projectId)}`;
    case "suites":
      return `Test suites · ${projectName(tab.projectId)}`;
    case "projectSettings":
      return `Settings · ${projectName(tab.projectId)}`;
    case "folderSettings": {
      const project = projects[tab.projectId];
      const folder = project && findItem(project, tab.folderId);
      return `Settings · ${folder?.type === "folder" ? folder.name : "Folder"}`;
    }
    case "environments":
      return "Environments";
    case "invites":
      return "Invites";
    case "members":
      return `Members · ${workspaces.find((workspace) => workspace.id === tab.workspaceId)?.name ?? "Workspace"}`;
  }
}
