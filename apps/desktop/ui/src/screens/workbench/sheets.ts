/** The one open sheet of the workbench. Sheets that carry a projectId close when the project changes. */
export type SheetState =
  | { kind: "import" }
  | { kind: "export"; projectId: string }
  | { kind: "newProject" }
  | { kind: "renameProject"; projectId: string }
  | { kind: "login" }
  | { kind: "share"; projectId: string }
  | { kind: "newWorkspace" }
  | { kind: "conflicts" };

export function sheetProjectId(sheet: SheetState | null): string | null {
  return sheet !== null && "projectId" in sheet ? sheet.projectId : null;
}
