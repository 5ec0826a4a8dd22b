// Pure functions over a project's tree (its items and every folder's items below them). None
// changes its input: each answers a new document that shares the parts it did not touch, or the
// very same document when nothing changes.
import { newId } from "./id";
import type { Folder, Item, Project, RequestItem } from "./model";

/** A new request with every field empty. */
export function newRequest(name: string): RequestItem {
  return {
    type: "request",
    id: newId(),
    name,
    description: "",
    method: "GET",
    url: "",
    headers: [],
    body: { mode: "none" },
    auth: { type: "inherit" },
    scripts: { preRequest: "", test: "" },
    examples: [],
    tlsVerification: "inherit",
  };
}

export function newFolder(name: string): Folder {
  return {
    type: "folder",
    id: newId(),
    name,
    description: "",
    auth: { type: "inherit" },
    scripts: { preRequest: "", test: "" },
    items: [],
  };
}

/** A deep copy named "… Copy", with new ids for the request and each of its examples. */
export function duplicateRequest(request: RequestItem): RequestItem {
  const copy = structuredClone(request);
  return {
    ...copy,
    id: newId(),
    name: `${request.name} Copy`,
    examples: copy.examples.map((example) => ({ ...example, id: newId() })),
  };
}

function itemsOf(source: Project | Item[] | Item): Item[] {
  if (Array.isArray(source)) return source;
  if ("type" in source && source.type === "request") return [];
  return source.items;
}

/** The first item with that id, depth first in tree order. */
export function findItem(source: Project | Item[] | Item, id: string): Item | undefined {
  for (const item of itemsOf(source)) {
    if (item.id === id) return item;
    if (item.type === "folder") {
      const found = findItem(item.items, id);
      if (found) return found;
    }
  }
  return undefined;
}

function findFolder(source: Project | Item[] | Item, id: string): Folder | undefined {
  const item = findItem(source, id);
  return item?.type === "folder" ? item : undefined;
}

/** The id of the folder holding the item; null at the top level; undefined when not found. */
export function parentIdOf(project: Project, id: string): string | null | undefined {
  const search = (items: Item[], parent: string | null): string | null | undefined => {
    for (const item of items) {
      if (item.id === id) return parent;
      if (item.type === "folder") {
        const found = search(item.items, item.id);
        if (found !== undefined) return found;
      }
    }
    return undefined;
  };
  return search(project.items, null);
}

export interface FolderPath {
  id: string;
  path: string;
}

/** Every folder, depth first, with its names from the top joined by " / ". */
export function folderPaths(project: Project): FolderPath[] {
  const out: FolderPath[] = [];
  const walk = (items: Item[], prefix: string) => {
    for (const item of items) {
      if (item.type !== "folder") continue;
      const path = prefix === "" ? item.name : `${prefix} / ${item.name}`;
      out.push({ id: item.id, path });
      walk(item.items, path);
    }
  };
  walk(project.items, "");
  return out;
}

/**
 * Rewrites every item list of the tree with `rewrite` (given the list and the id of the folder
 * holding it, null at the top). Lists that come back unchanged keep their identity, and so does
 * the project when no list changed.
 */
function rewriteLists(project: Project, rewrite: (items: Item[], parentId: string | null) => Item[]): Project {
  const walk = (items: Item[], parentId: string | null): Item[] => {
    let changed = false;
    const inner = items.map((item) => {
      if (item.type !== "folder") return item;
      const children = walk(item.items, item.id);
      if (children === item.items) return item;
      changed = true;
      return { ...item, items: children };
    });
    const base = changed ? inner : items;
    return rewrite(base, parentId);
  };
  const items = walk(project.items, null);
  return items === project.items ? project : { ...project, items };
}

function insertAt(items: Item[], item: Item, index?: number): Item[] {
  const at = index === undefined ? items.length : Math.min(Math.max(Math.trunc(index), 0), items.length);
  return [...items.slice(0, at), item, ...items.slice(at)];
}

/**
 * Inserts the item into a folder (null: the top level) at the index, clamped, or at the end.
 * A parentId that names a request or nothing leaves the document unchanged.
 */
export function insertItem(project: Project, parentId: string | null, item: Item, index?: number): Project {
  if (parentId !== null && !findFolder(project, parentId)) return project;
  let done = false;
  return rewriteLists(project, (items, parent) => {
    if (done || parent !== parentId) return items;
    done = true;
    return insertAt(items, item, index);
  });
}

/** Inserts the item right after its sibling, in the sibling's list. */
export function insertAfter(project: Project, siblingId: string, item: Item): Project {
  let done = false;
  return rewriteLists(project, (items) => {
    if (done) return items;
    const at = items.findIndex((candidate) => candidate.id === siblingId);
    if (at < 0) return items;
    done = true;
    return insertAt(items, item, at + 1);
  });
}

function mapItem(project: Project, id: string, change: (item: Item) => Item): Project {
  return rewriteLists(project, (items) => {
    if (!items.some((item) => item.id === id)) return items;
    return items.map((item) => (item.id === id ? change(item) : item));
  });
}

export function renameItem(project: Project, id: string, name: string): Project {
  return mapItem(project, id, (item) => ({ ...item, name }));
}

/** Removes every item with that id, with everything inside it. */
export function removeItem(project: Project, id: string): Project {
  return rewriteLists(project, (items) =>
    items.some((item) => item.id === id) ? items.filter((item) => item.id !== id) : items,
  );
}

/**
 * Moves an item into a folder (null: the top level) at the index, counted after the removal.
 * Unchanged when the item is missing, or the target is the item itself, no folder, or a folder
 * inside the moved one.
 */
export function moveItem(project: Project, id: string, parentId: string | null, index?: number): Project {
  const item = findItem(project, id);
  if (!item) return project;
  if (parentId !== null) {
    if (parentId === id) return project;
    if (!findFolder(project, parentId)) return project;
    if (findItem(item, parentId)) return project;
  }
  return insertItem(removeItem(project, id), parentId, item, index);
}

/**
 * Takes an item out of one project and appends it to a folder (null: the top level) of another.
 * Undefined when the item is not in the source or the folder is not a folder of the target.
 */
export function moveBetweenProjects(
  source: Project,
  target: Project,
  itemId: string,
  parentId: string | null,
): { source: Project; target: Project } | undefined {
  const item = findItem(source, itemId);
  if (!item) return undefined;
  if (parentId !== null && !findFolder(target, parentId)) return undefined;
  return { source: removeItem(source, itemId), target: insertItem(target, parentId, item) };
}

/** Replaces the item that has the same id. */
export function replaceItem(project: Project, item: Item): Project {
  return mapItem(project, item.id, () => item);
}

export type FolderFields = Partial<Pick<Folder, "name" | "description" | "auth" | "scripts">>;

/** Merges the fields into a folder; unchanged when the id names a request or nothing. */
export function updateFolder(project: Project, folderId: string, fields: FolderFields): Project {
  if (!findFolder(project, folderId)) return project;
  return mapItem(project, folderId, (item) => (item.type === "folder" ? { ...item, ...fields } : item));
}

export function removeExample(request: RequestItem, exampleId: string): RequestItem {
  return { ...request, examples: request.examples.filter((example) => example.id !== exampleId) };
}

/** Every request of the tree, depth first. */
export function allRequests(source: Project | Item[]): RequestItem[] {
  const out: RequestItem[] = [];
  const walk = (items: Item[]) => {
    for (const item of items) {
      if (item.type === "request") out.push(item);
      else walk(item.items);
    }
  };
  walk(itemsOf(source));
  return out;
}

/** A request as run lists show it: with the path of the folders around it. */
export interface RequestEntry {
  id: string;
  name: string;
  /** As stored, not upper-cased. */
  method: string;
  /** Names of the enclosing folders, outermost first, joined by " / "; empty at the top level. */
  path: string;
}

/** Every request of the project with its folder path, in depth-first tree order. */
export function listRequests(project: Project): RequestEntry[] {
  const out: RequestEntry[] = [];
  const walk = (items: Item[], path: string) => {
    for (const item of items) {
      if (item.type === "request") out.push({ id: item.id, name: item.name, method: item.method, path });
      else walk(item.items, path === "" ? item.name : `${path} / ${item.name}`);
    }
  };
  walk(project.items, "");
  return out;
}

/** "GET Folder / Sub / Name": the method, the path and the name. */
export function requestLabel(entry: RequestEntry): string {
  return `${entry.method} ${entry.path === "" ? "" : `${entry.path} / `}${entry.name}`;
}
