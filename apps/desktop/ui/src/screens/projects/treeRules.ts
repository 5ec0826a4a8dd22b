// The tree's pure rules: which items a filter keeps, the rows a tree shows, where a key moves
// the focus, and where a dragged item may land.
import type { Item, Project } from "../../lib/model";
import { findItem, folderPaths, parentIdOf } from "../../lib/tree";

/** A row of the tree as drawn: folders carry their children (possibly none). */
export interface TreeNode {
  id: string;
  label: string;
  item: Item;
  children?: TreeNode[];
}

/** The filter as applied: trimmed and in lower case; empty means no filter. */
export function normaliseFilter(text: string): string {
  return text.trim().toLowerCase();
}

/**
 * Keeps what matches a filter: an item whose name contains the text stays whole (a folder with
 * all its content); a folder stays with its remaining children when one remains; other requests
 * go. Only names are searched.
 */
export function filterItems(items: Item[], filter: string): Item[] {
  if (filter === "") return items;
  const out: Item[] = [];
  for (const item of items) {
    if (item.name.toLowerCase().includes(filter)) out.push(item);
    else if (item.type === "folder") {
      const children = filterItems(item.items, filter);
      if (children.length > 0) out.push({ ...item, items: children });
    }
  }
  return out;
}

export function buildNodes(items: Item[]): TreeNode[] {
  return items.map((item) =>
    item.type === "folder"
      ? { id: item.id, label: item.name, item, children: buildNodes(item.items) }
      : { id: item.id, label: `${item.method.toUpperCase()} ${item.name}`, item },
  );
}

/** Every folder id of the nodes, depth first. */
export function folderIds(nodes: TreeNode[]): string[] {
  const out: string[] = [];
  const walk = (list: TreeNode[]) => {
    for (const node of list) {
      if (!node.children) continue;
      out.push(node.id);
      walk(node.children);
    }
  };
  walk(nodes);
  return out;
}

export interface VisibleRow {
  node: TreeNode;
  /** 1 at the top. */
  level: number;
  parentId: string | null;
  /** Place among its siblings, from 1, and their number (for aria-posinset / aria-setsize). */
  position: number;
  setSize: number;
}

/** The rows shown: each node, followed by its children when it is an expanded folder. */
export function visibleRows(nodes: TreeNode[], expanded: ReadonlySet<string>): VisibleRow[] {
  const rows: VisibleRow[] = [];
  const walk = (list: TreeNode[], level: number, parentId: string | null) => {
    list.forEach((node, i) => {
      rows.push({ node, level, parentId, position: i + 1, setSize: list.length });
      if (node.children && expanded.has(node.id)) walk(node.children, level + 1, node.id);
    });
  };
  walk(nodes, 1, null);
  return rows;
}

/** What a key does on a focused row; "none" is still a handled key when it is a tree key. */
export type TreeMove =
  | { kind: "focus"; id: string }
  | { kind: "expand"; id: string }
  | { kind: "collapse"; id: string }
  | { kind: "none" };

const moveKeys = new Set(["ArrowDown", "ArrowUp", "Home", "End", "ArrowRight", "ArrowLeft"]);

export function isMoveKey(key: string): boolean {
  return moveKeys.has(key);
}

/** Where a navigation key takes the focus from the row with that id. */
export function treeMove(rows: VisibleRow[], id: string, key: string, expanded: ReadonlySet<string>): TreeMove {
  const at = rows.findIndex((row) => row.node.id === id);
  if (at < 0) return { kind: "none" };
  const row = rows[at]!;
  const focus = (index: number): TreeMove => {
    const target = rows[index];
    return target ? { kind: "focus", id: target.node.id } : { kind: "none" };
  };
  const isFolder = row.node.children !== undefined;
  const isOpen = isFolder && expanded.has(row.node.id);
  switch (key) {
    case "ArrowDown":
      return focus(at + 1);
    case "ArrowUp":
      return focus(at - 1);
    case "Home":
      return focus(0);
    case "End":
      return focus(rows.length - 1);
    case "ArrowRight":
      if (isFolder && !isOpen) return { kind: "expand", id: row.node.id };
      if (isOpen && (row.node.children?.length ?? 0) > 0) return focus(at + 1);
      return { kind: "none" };
    case "ArrowLeft":
      if (isOpen) return { kind: "collapse", id: row.node.id };
      return row.parentId === null ? { kind: "none" } : { kind: "focus", id: row.parentId };
    default:
      return { kind: "none" };
  }
}

// ---- Drag and drop ----------------------------------------------------------------------------

export type DropPosition = "before" | "inside" | "after";

/**
 * Where over a row the pointer is: folders take the middle half as "inside" (both quarter
 * marks included), requests split at the middle (which counts as "after").
 */
export function dropPosition(offset: number, height: number, isFolder: boolean): DropPosition {
  if (!(height > 0) || !Number.isFinite(offset)) return isFolder ? "inside" : "after";
  const r = offset / height;
  if (isFolder) {
    if (r < 0.25) return "before";
    if (r > 0.75) return "after";
    return "inside";
  }
  return r < 0.5 ? "before" : "after";
}

/** Where a drop puts the item: a parent (null: the top level) and an index (absent: the end). */
export interface DropTarget {
  parentId: string | null;
  index?: number;
}

function listOf(project: Project, parentId: string | null): Item[] {
  if (parentId === null) return project.items;
  const folder = findItem(project, parentId);
  return folder?.type === "folder" ? folder.items : [];
}

/**
 * The place a drop of `draggedId` on the row `overId` at `position` gives, or null when refused:
 * a missing item, the item itself, a row inside the dragged folder, "inside" a request or the
 * folder whose last child it already is, and any drop that leaves it where it is.
 */
export function dropTarget(project: Project, draggedId: string, overId: string, position: DropPosition): DropTarget | null {
  const dragged = findItem(project, draggedId);
  const over = findItem(project, overId);
  if (!dragged || !over || draggedId === overId) return null;
  if (dragged.type === "folder" && findItem(dragged, overId)) return null;
  const draggedParent = parentIdOf(project, draggedId) ?? null;
  const draggedList = listOf(project, draggedParent);
  const draggedAt = draggedList.findIndex((item) => item.id === draggedId);

  if (position === "inside") {
    if (over.type !== "folder") return null;
    if (over.items.at(-1)?.id === draggedId) return null;
    return { parentId: over.id };
  }

  const parentId = parentIdOf(project, overId) ?? null;
  const list = listOf(project, parentId);
  let index = list.findIndex((item) => item.id === overId) + (position === "after" ? 1 : 0);
  const sameList = parentId === draggedParent;
  // Taking the item out first shifts everything after it up by one.
  if (sameList && draggedAt < index) index -= 1;
  if (sameList && index === draggedAt) return null;
  return { parentId, index };
}

// ---- Items and their content ------------------------------------------------------------------

/** The id of an item and of every item inside it. */
export function idsWithin(item: Item): string[] {
  const out = [item.id];
  if (item.type === "folder") for (const child of item.items) out.push(...idsWithin(child));
  return out;
}

/** A destination of "Move to" inside one project. */
export interface FolderChoice {
  label: string;
  parentId: string | null;
}

/**
 * The places of the same project an item may move to: "(root)" unless it is at the top
 * already, then every folder by path, without the item itself, the folders inside it and its
 * current parent.
 */
export function moveWithinChoices(project: Project, itemId: string): FolderChoice[] {
  const item = findItem(project, itemId);
  if (!item) return [];
  const parent = parentIdOf(project, itemId) ?? null;
  const excluded = new Set(idsWithin(item));
  if (parent !== null) excluded.add(parent);
  const choices: FolderChoice[] = parent === null ? [] : [{ label: `${project.name} (root)`, parentId: null }];
  for (const folder of folderPaths(project)) {
    if (!excluded.has(folder.id)) choices.push({ label: folder.path, parentId: folder.id });
  }
  return choices;
}

/** The places of another project an item may move to: its root, then every folder by path. */
export function moveIntoChoices(project: Project): FolderChoice[] {
  return [
    { label: `${project.name} (root)`, parentId: null },
    ...folderPaths(project).map((folder) => ({ label: folder.path, parentId: folder.id })),
  ];
}
