// The tree's edits that other screens share: adding and duplicating items. Each loads the
// project and saves it whole through the project store, which shows the change at once and
// rolls it back when the save fails.
import type { Item, RequestItem } from "../../lib/model";
import { duplicateRequest, findItem, insertAfter, insertItem, newFolder, newRequest } from "../../lib/tree";
import { useProjectStore } from "../../stores/projects";

export type ItemKind = "request" | "folder";

/** Adds "New request" or "New folder" at the end of a folder (null: the top level). */
export async function addItem(projectId: string, parentId: string | null, kind: ItemKind): Promise<Item | undefined> {
  const projects = useProjectStore.getState();
  if (!(await projects.open(projectId))) return undefined;
  const item = kind === "request" ? newRequest("New request") : newFolder("New folder");
  const saved = await projects.update(projectId, (doc) => insertItem(doc, parentId, item));
  return saved ? item : undefined;
}

/** Copies a request right below itself as "… Copy"; folders are not duplicated. */
export async function duplicateItem(projectId: string, itemId: string): Promise<RequestItem | undefined> {
  const projects = useProjectStore.getState();
  const project = await projects.open(projectId);
  const original = project && findItem(project, itemId);
  if (original?.type !== "request") return undefined;
  const copy = duplicateRequest(original);
  const saved = await projects.update(projectId, (doc) => insertAfter(doc, itemId, copy));
  return saved ? copy : undefined;
}
