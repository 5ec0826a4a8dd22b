// The work column's toolbar: the tabs bar, the read-only badge, the environment selector, the
// project settings button, the theme toggle and the account button.
import { dragRegion } from "../../lib/shell";
import { SlidersIcon } from "../frame/icons";
import { AccountButton } from "../account/AccountButton";
import type { ProjectActions } from "../projects/projectActions";
import { EnvironmentSelector } from "../variables/EnvironmentSelector";
import type { SheetState } from "./sheets";
import { SidebarToggle } from "./Sidebar";
import { TabsBar } from "./TabsBar";
import { ThemeToggle } from "./ThemeToggle";

export interface ToolbarProps {
  currentId: string | null;
  readOnly: boolean;
  sidebarCollapsed: boolean;
  actions: ProjectActions;
  openSheet: (sheet: SheetState) => void;
  setAppError: (message: string | null) => void;
}

export function Toolbar({ currentId, readOnly, sidebarCollapsed, actions, openSheet, setAppError }: ToolbarProps) {
  const openView = (kind: "environments" | "projectSettings") => () => {
    if (currentId !== null) actions.openProjectView({ kind, projectId: currentId });
  };
  return (
    <header className="shell-toolbar" {...dragRegion}>
      {sidebarCollapsed && <SidebarToggle />}
      <TabsBar setError={setAppError} readOnly={readOnly} actions={actions} />
      <span className="shell-spacer" {...dragRegion} />
      {readOnly && <span className="view-only-badge">View only</span>}
      <EnvironmentSelector
        onManage={currentId !== null ? openView("environments") : undefined}
        onEdit={currentId !== null ? openView("environments") : undefined}
      />
      <button
        type="button"
        className="icon-button"
        aria-label="Project settings"
        title="Project settings"
        disabled={currentId === null}
        onClick={openView("projectSettings")}
      >
        <SlidersIcon />
      </button>
      <ThemeToggle />
      <AccountButton onSignIn={() => openSheet({ kind: "login" })} />
    </header>
  );
}
