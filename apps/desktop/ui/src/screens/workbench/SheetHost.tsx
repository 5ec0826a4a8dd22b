import type { Project } from "../../lib/model";
import { useProjectStore } from "../../stores/projects";
import { ExportSheet } from "../frame/ExportSheet";
import { ImportSheet } from "../frame/ImportSheet";
import { NameSheet } from "../frame/NameSheet";
import { SignInSheet } from "../account/SignInSheet";
import { ConflictsSheet } from "../account/SyncIndicator";
import { ShareSheet } from "../team/ShareSheet";
import type { SheetState } from "./sheets";

export interface SheetHostProps {
  sheet: SheetState | null;
  currentProjectName: string;
  onClose: () => void;
  rename: (projectId: string, name: string) => Promise<boolean>;
  newWorkspace: (name: string) => Promise<boolean>;
  onShared: () => void;
}

function imported(project: Project) {
  const store = useProjectStore.getState();
  store.add(project);
  store.select(project.id);
}

export function SheetHost({ sheet, currentProjectName, onClose, rename, newWorkspace, onShared }: SheetHostProps) {
  if (sheet === null) return null;
  switch (sheet.kind) {
    case "import":
      return <ImportSheet onImported={imported} onCancel={onClose} />;
    case "export":
      return <ExportSheet projectId={sheet.projectId} onClose={onClose} />;
    case "newProject":
      return (
        <NameSheet
          title="New project"
          fieldLabel="Project name"
          fallbackError="The project could not be saved."
          submitLabel="Create"
          initialName=""
          onSubmit={async (name) => (await useProjectStore.getState().create(name)) !== null}
          onClose={onClose}
        />
      );
    case "renameProject":
      return (
        <NameSheet
          title="Rename project"
          fieldLabel="Project name"
          fallbackError="The project could not be saved."
          submitLabel="Rename"
          initialName={currentProjectName}
          onSubmit={(name) => rename(sheet.projectId, name)}
          onClose={onClose}
        />
      );
    case "newWorkspace":
      return (
        <NameSheet
          title="New workspace"
          fieldLabel="Workspace name"
          fallbackError="The workspace could not be created."
          submitLabel="Create"
          initialName=""
          onSubmit={newWorkspace}
          onClose={onClose}
        />
      );
    case "login":
      return <SignInSheet onClose={onClose} />;
    case "share":
      return <ShareSheet projectId={sheet.projectId} onClose={onClose} onShared={onShared} />;
    case "conflicts":
      return <ConflictsSheet onClose={onClose} />;
  }
}
