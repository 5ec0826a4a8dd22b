// The workbench's sidebar: its top bar, the project row (switcher, project menu, new request)
// and the current project's tree, wired to the project actions and the tab store.
import type { Position } from "../../lib/menu";
import { dragRegion } from "../../lib/shell";
import type { MoveTarget } from "../../stores/access";
import { useLayoutStore } from "../../stores/layout";
import { useTabStore } from "../../stores/tabs";
import { DotsIcon, PlusIcon, SidebarIcon } from "../frame/icons";
import type { ProjectActions } from "../projects/projectActions";
import { ProjectSwitcher } from "../projects/ProjectSwitcher";
import { ProjectTree } from "../projects/ProjectTree";
import type { SheetState } from "./sheets";

/** The "Toggle sidebar" button of the sidebar's top bar and of the collapsed toolbar. */
export function SidebarToggle() {
  return (
    <button
      type="button"
      className="icon-button"
      aria-label="Toggle sidebar"
      title="Toggle sidebar"
      onClick={() => useLayoutStore.getState().toggleSidebar()}
    >
      <SidebarIcon />
    </button>
  );
}

export interface SidebarProps {
  currentId: string | null;
  readOnly: boolean;
  moveTargets: MoveTarget[];
  actions: ProjectActions;
  openSheet: (sheet: SheetState) => void;
}

export function Sidebar({ currentId, readOnly, moveTargets, actions, openSheet }: SidebarProps) {
  const openProjectMenu = (position?: Position) => actions.openProjectMenu(position);
  const tabs = useTabStore.getState();
  return (
    <nav className="shell-sidebar" aria-label="Sidebar">
      <div className="shell-sidebar-top" {...dragRegion}>
        <span className="shell-spacer" {...dragRegion} />
        <SidebarToggle />
      </div>
      <div className="shell-project-row">
        <ProjectSwitcher
          onNewProject={() => openSheet({ kind: "newProject" })}
          onImport={() => openSheet({ kind: "import" })}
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
          onClick={() => currentId !== null && actions.addToProject(currentId, "request")}
        >
          <PlusIcon />
        </button>
      </div>
      <ProjectTree
        readOnly={readOnly}
        onOpenRequest={(projectId, requestId) => actions.openRequest(projectId, requestId)}
        onOpenSettings={(projectId, folderId) => actions.openProjectView({ kind: "folderSettings", projectId, folderId })}
        onProjectMenu={openProjectMenu}
        onRenamed={tabs.rename}
        onItemsRemoved={tabs.closeRequests}
        onItemsMoved={tabs.moveToProject}
        projectMoveTargets={moveTargets}
        onMoveProject={(workspaceId) => currentId !== null && actions.moveProject(currentId, workspaceId)}
      />
    </nav>
  );
}
