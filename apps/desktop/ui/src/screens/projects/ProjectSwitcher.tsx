import { type KeyboardEvent, type MouseEvent, useEffect } from "react";
import { useShallow } from "zustand/react/shallow";
import type { Position } from "../../lib/menu";
import { selectSignedIn, useAuthStore } from "../../stores/auth";
import { useProjectStore } from "../../stores/projects";
import { useWorkspaceStore } from "../../stores/workspaces";
import { ChevronDownIcon, LayersIcon } from "../frame/icons";
import { switcherGroups } from "./switcherGroups";

const newValue = "__new__";
const importValue = "__import__";

export interface ProjectSwitcherProps {
  onNewProject: () => void;
  onImport: () => void;
  /** Opens the project menu at the point, or at the pointer. */
  onContextMenu: (position?: Position) => void;
}

/** The choice of the current project among all projects, grouped by workspace when signed in. */
export function ProjectSwitcher({ onNewProject, onImport, onContextMenu }: ProjectSwitcherProps) {
  const { summaries, currentId } = useProjectStore(useShallow((state) => ({ summaries: state.summaries, currentId: state.currentId })));
  const signedIn = useAuthStore(selectSignedIn);
  const workspaces = useWorkspaceStore((state) => state.workspaces);
  const groups = switcherGroups(summaries, workspaces, signedIn);

  useEffect(() => {
    // The workspace store keeps its own error; the switcher groups what it has.
    if (signedIn) void useWorkspaceStore.getState().load();
  }, [signedIn]);

  const onChange = (value: string) => {
    // The select is controlled: the entries that open sheets leave the shown choice alone.
    if (value === newValue) onNewProject();
    else if (value === importValue) onImport();
    else useProjectStore.getState().select(value === "" ? null : value);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLSelectElement>) => {
    if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
      event.preventDefault();
      const rect = event.currentTarget.getBoundingClientRect();
      onContextMenu({ x: rect.left, y: rect.bottom });
    }
  };

  const onRightClick = (event: MouseEvent<HTMLSelectElement>) => {
    event.preventDefault();
    onContextMenu({ x: event.clientX, y: event.clientY });
  };

  return (
    <span className="project-switcher">
      <LayersIcon />
      <select aria-label="Project" value={currentId ?? ""} onChange={(event) => onChange(event.target.value)} onKeyDown={onKeyDown} onContextMenu={onRightClick}>
        {currentId === null && <option value="">No project</option>}
        {groups.map((group, i) =>
          group.label === null ? (
            group.options.map((option) => (
              <option key={option.id} value={option.id}>
                {option.text}
              </option>
            ))
          ) : (
            <optgroup key={`${i}:${group.label}`} label={group.label}>
              {group.options.map((option) => (
                <option key={option.id} value={option.id}>
                  {option.text}
                </option>
              ))}
            </optgroup>
          ),
        )}
        <option value={newValue}>New project…</option>
        <option value={importValue}>Import…</option>
      </select>
      <ChevronDownIcon />
    </span>
  );
}
