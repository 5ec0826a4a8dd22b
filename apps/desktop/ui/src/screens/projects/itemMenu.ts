// The menus of the tree's rows: which entries a request or folder offers, and "Move to".
import type { MenuItem } from "../../lib/menu";
import type { Item, Project } from "../../lib/model";
import type { FolderChoice } from "./treeRules";

export interface ItemMenuActions {
  open: () => void;
  settings: () => void;
  newRequest: () => void;
  newFolder: () => void;
  rename: () => void;
  duplicate: () => void;
  remove: () => void;
}

/**
 * The entries of a row's menu. Entries appear only where they apply (none is shown disabled);
 * a read-only project offers only "Open" or "Settings".
 */
export function itemMenu(item: Item, readOnly: boolean, actions: ItemMenuActions, moveTo: MenuItem[], moveProject: MenuItem[]): MenuItem[] {
  const entry = (label: string, run: () => void, accelerator?: string): MenuItem =>
    accelerator ? { type: "item", label, run, accelerator } : { type: "item", label, run };
  const moves: MenuItem[] = [
    ...(moveTo.length > 0 ? [{ type: "submenu", label: "Move to", items: moveTo } as const] : []),
    ...(moveProject.length > 0 ? [{ type: "submenu", label: "Move Project To", items: moveProject } as const] : []),
  ];
  if (item.type === "request") {
    if (readOnly) return [entry("Open", actions.open)];
    return [
      entry("Open", actions.open),
      entry("Rename", actions.rename, "F2"),
      entry("Duplicate", actions.duplicate),
      ...moves,
      { type: "separator" },
      entry("Delete", actions.remove),
    ];
  }
  if (readOnly) return [entry("Settings", actions.settings)];
  return [
    entry("New request", actions.newRequest),
    entry("New folder", actions.newFolder),
    { type: "separator" },
    entry("Settings", actions.settings),
    entry("Rename", actions.rename, "F2"),
    ...moves,
    { type: "separator" },
    entry("Delete", actions.remove),
  ];
}

/** Another project the item may move into, loaded, under its group's label. */
export interface OtherProject {
  group: string;
  project: Project;
}

/**
 * "Move to": the places in this project, then (after a separator, when both parts have entries)
 * one submenu per group of other projects, each holding one submenu per project.
 */
export function moveToMenu(
  within: FolderChoice[],
  others: OtherProject[],
  choicesOf: (project: Project) => FolderChoice[],
  moveWithin: (parentId: string | null) => void,
  moveInto: (projectId: string, parentId: string | null) => void,
): MenuItem[] {
  const items: MenuItem[] = within.map((choice) => ({ type: "item", label: choice.label, run: () => moveWithin(choice.parentId) }));
  // Groups in the order of their first project, formed by their label.
  const groups = new Map<string, OtherProject[]>();
  for (const other of others) {
    const list = groups.get(other.group);
    if (list) list.push(other);
    else groups.set(other.group, [other]);
  }
  if (items.length > 0 && groups.size > 0) items.push({ type: "separator" });
  for (const [group, members] of groups) {
    items.push({
      type: "submenu",
      label: group,
      items: members.map(({ project }) => ({
        type: "submenu",
        label: project.name,
        items: choicesOf(project).map((choice) => ({
          type: "item",
          label: choice.label,
          run: () => moveInto(project.id, choice.parentId),
        })),
      })),
    });
  }
  return items;
}
