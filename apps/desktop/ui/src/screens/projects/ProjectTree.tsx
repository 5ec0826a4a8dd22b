import { type DragEvent, type KeyboardEvent, type MouseEvent, useEffect, useRef, useState } from "react";
import { confirmDelete } from "../../lib/dialogs";
import { type MenuItem, type Position, popupMenu } from "../../lib/menu";
import type { Project } from "../../lib/model";
import { findItem, moveItem, removeItem, renameItem } from "../../lib/tree";
import { useAction } from "../../lib/useAction";
import { itemMoveTargets, type MoveTarget, moveTargetItems } from "../../stores/access";
import { selectSignedIn, useAuthStore } from "../../stores/auth";
import { useProjectStore } from "../../stores/projects";
import { useWorkspaceStore } from "../../stores/workspaces";
import { ChevronDownIcon, ChevronRightIcon, FolderIcon, PlusIcon, SearchIcon } from "../frame/icons";
import { itemMenu, moveToMenu, type OtherProject } from "./itemMenu";
import { MethodBadge } from "./MethodBadge";
import { addItem, duplicateItem, type ItemKind } from "./treeEdits";
import {
  buildNodes,
  type DropPosition,
  dropPosition,
  dropTarget,
  filterItems,
  folderIds,
  idsWithin,
  moveIntoChoices,
  moveWithinChoices,
  normaliseFilter,
  type TreeNode,
  visibleRows,
} from "./treeRules";
import { TreeView, type TreeViewHandle } from "./TreeView";

/** The drag-and-drop type of a tree item. */
export const itemDragType = "application/x-quorvane-item";

export interface ProjectTreeProps {
  readOnly: boolean;
  onOpenRequest: (projectId: string, requestId: string) => void;
  onOpenSettings: (projectId: string, folderId: string) => void;
  onProjectMenu: (position: Position) => void;
  onRenamed: (itemId: string, name: string) => void;
  onItemsRemoved: (ids: string[]) => void;
  onItemsMoved: (ids: string[], targetProjectId: string) => void;
  projectMoveTargets: MoveTarget[];
  onMoveProject?: (workspaceId: string | null) => void;
}

/** The sidebar's panel: the filter, the store's error and the current project's tree. */
export function ProjectTree(props: ProjectTreeProps) {
  const currentId = useProjectStore((state) => state.currentId);
  const project = useProjectStore((state) => (currentId === null ? undefined : state.projects[currentId]));
  const storeError = useProjectStore((state) => state.error);
  // Kept by the panel, so it survives a change of the current project.
  const [filterText, setFilterText] = useState("");

  useEffect(() => {
    // A project that cannot be read is the project store's error, shown above the tree.
    if (currentId !== null) void useProjectStore.getState().open(currentId);
  }, [currentId]);

  return (
    <nav className="project-tree" aria-label="Projects">
      <label className="tree-filter">
        <SearchIcon />
        <input
          type="search"
          aria-label="Filter requests"
          placeholder="Filter"
          value={filterText}
          spellCheck={false}
          onChange={(event) => setFilterText(event.target.value)}
        />
      </label>
      {storeError !== null && (
        <p role="alert" className="tree-store-error">
          {storeError}
        </p>
      )}
      {project ? (
        // Another project gets fresh tree state: all folders open, nothing selected.
        <ProjectTreeArea key={project.id} {...props} project={project} filter={normaliseFilter(filterText)} />
      ) : (
        <div className="tree-area" />
      )}
    </nav>
  );
}

interface DragState {
  id: string;
  overId: string | null;
  position: DropPosition | null;
}

function ProjectTreeArea({ project, filter, ...props }: ProjectTreeProps & { project: Project; filter: string }) {
  const { readOnly } = props;
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const { error, run: start } = useAction();
  const [drag, setDrag] = useState<DragState | null>(null);
  // The dragged id is read from here, not from the transfer: only drags started here count.
  const dragged = useRef<string | null>(null);
  const tree = useRef<TreeViewHandle>(null);
  const pendingFocus = useRef<string | null>(null);

  const filtering = filter !== "";
  const nodes = buildNodes(filterItems(project.items, filter));
  const allFolders = folderIds(nodes);
  const expanded = new Set(filtering ? allFolders : allFolders.filter((id) => !collapsed.has(id)));
  const projects = () => useProjectStore.getState();

  useEffect(() => {
    if (pendingFocus.current === null) return;
    tree.current?.focusRow(pendingFocus.current);
    pendingFocus.current = null;
  });

  const setOpen = (id: string, open: boolean) =>
    setCollapsed((current) => {
      if (open !== current.has(id)) return current;
      const next = new Set(current);
      if (open) next.delete(id);
      else next.add(id);
      return next;
    });


  // ---- Edits --------------------------------------------------------------------------------

  const add = async (parentId: string | null, kind: ItemKind) => {
    const item = await addItem(project.id, parentId, kind);
    if (!item) return;
    if (parentId !== null) setOpen(parentId, true);
    if (item.type === "request") props.onOpenRequest(project.id, item.id);
  };

  const duplicate = async (id: string) => {
    const copy = await duplicateItem(project.id, id);
    if (copy) props.onOpenRequest(project.id, copy.id);
  };

  const finishRename = async (id: string, name: string | null) => {
    pendingFocus.current = id;
    setRenamingId(null);
    if (name === null) return;
    if (await projects().update(project.id, (doc) => renameItem(doc, id, name))) props.onRenamed(id, name);
  };

  const remove = async (id: string) => {
    const item = findItem(project, id);
    if (!item) return;
    if (!(await confirmDelete({ kind: item.type, name: item.name, projectName: project.name }))) return;
    // The row that takes the deleted one's place keeps the keyboard in the tree.
    const rows = visibleRows(nodes, expanded);
    const removed = new Set(idsWithin(item));
    const at = rows.findIndex((row) => row.node.id === id);
    const neighbour = rows.slice(at + 1).find((row) => !removed.has(row.node.id)) ?? rows.slice(0, at).at(-1);
    if (!(await projects().update(project.id, (doc) => removeItem(doc, id)))) return;
    props.onItemsRemoved([...removed]);
    if (selectedId === id && neighbour) {
      setSelectedId(neighbour.node.id);
      pendingFocus.current = neighbour.node.id;
    }
  };

  // A move that cannot be saved is undone and becomes the project store's error.
  const moveWithin = (id: string, parentId: string | null) =>
    void projects().update(project.id, (doc) => moveItem(doc, id, parentId));

  const moveInto = async (id: string, targetId: string, parentId: string | null) => {
    const item = findItem(project, id);
    if (!item) return;
    if (await projects().moveToProject(project.id, id, targetId, parentId)) props.onItemsMoved(idsWithin(item), targetId);
  };

  // ---- Menus --------------------------------------------------------------------------------

  /** The other projects the item may move into, each loaded; those that fail are left out. */
  const otherProjects = async (): Promise<OtherProject[]> => {
    if (readOnly) return [];
    const { summaries } = projects();
    const workspaces = selectSignedIn(useAuthStore.getState()) ? useWorkspaceStore.getState().workspaces : [];
    const targets = itemMoveTargets(summaries, workspaces, project.id);
    const loaded = await Promise.all(targets.map((target) => projects().open(target.projectId)));
    return targets.flatMap((target, i) => {
      const other = loaded[i];
      return other ? [{ group: target.group, project: other }] : [];
    });
  };

  const openItemMenu = async (id: string, position: Position) => {
    const item = findItem(project, id);
    if (!item) return;
    const others = await otherProjects();
    const moveTo = readOnly
      ? []
      : moveToMenu(moveWithinChoices(project, id), others, moveIntoChoices, (parentId) => moveWithin(id, parentId), (targetId, parentId) =>
          start(() => moveInto(id, targetId, parentId)),
        );
    const moveProject = props.onMoveProject && !readOnly ? moveTargetItems(props.projectMoveTargets, props.onMoveProject) : [];
    const menu = itemMenu(
      item,
      readOnly,
      {
        open: () => props.onOpenRequest(project.id, id),
        settings: () => props.onOpenSettings(project.id, id),
        newRequest: () => start(() => add(id, "request")),
        newFolder: () => start(() => add(id, "folder")),
        rename: () => setRenamingId(id),
        duplicate: () => start(() => duplicate(id)),
        remove: () => start(() => remove(id)),
      },
      moveTo,
      moveProject,
    );
    await popupMenu(menu, position);
  };

  const openAddMenu = (folderId: string) => (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    const rect = event.currentTarget.getBoundingClientRect();
    const items: MenuItem[] = [
      { type: "item", label: "New request", run: () => start(() => add(folderId, "request")) },
      { type: "item", label: "New folder", run: () => start(() => add(folderId, "folder")) },
    ];
    start(() => popupMenu(items, { x: rect.left, y: rect.bottom }));
  };

  const onAreaContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    props.onProjectMenu({ x: event.clientX, y: event.clientY });
  };

  // ---- Rows ---------------------------------------------------------------------------------

  const activate = (id: string) => {
    const item = findItem(project, id);
    if (item?.type === "request") props.onOpenRequest(project.id, id);
    else if (item) setOpen(id, !expanded.has(id));
  };

  const renderRow = (node: TreeNode, state: { expanded: boolean }) => {
    const item = node.item;
    const renaming = node.id === renamingId;
    const name = renaming ? (
      <RenameField name={item.name} onEnd={(value) => start(() => finishRename(node.id, value))} />
    ) : (
      <span className="tree-name">{item.name}</span>
    );
    if (item.type === "request") {
      return (
        <>
          <MethodBadge method={item.method} />
          {name}
        </>
      );
    }
    return (
      <>
        <span className="tree-chevron" aria-hidden="true">
          {state.expanded ? <ChevronDownIcon /> : <ChevronRightIcon />}
        </span>
        <span className="tree-folder-icon" aria-hidden="true">
          <FolderIcon />
        </span>
        {name}
        {!readOnly && !renaming && (
          <button
            type="button"
            className="icon-button tree-add"
            tabIndex={-1}
            aria-label={`Add to ${item.name}`}
            title={`Add to ${item.name}`}
            onClick={openAddMenu(node.id)}
          >
            <PlusIcon />
          </button>
        )}
      </>
    );
  };

  const endDrag = () => {
    dragged.current = null;
    setDrag(null);
  };

  const targetAt = (event: DragEvent<HTMLDivElement>, node: TreeNode) => {
    const id = dragged.current;
    if (id === null) return null;
    const rect = event.currentTarget.getBoundingClientRect();
    const position = dropPosition(event.clientY - rect.top, rect.height, node.children !== undefined);
    const target = dropTarget(project, id, node.id, position);
    return target && { id, position, target };
  };

  const rowProps = (node: TreeNode) => {
    const canDrag = !filtering && !readOnly && node.id !== renamingId;
    return {
      draggable: canDrag,
      "data-dragging": drag?.id === node.id || undefined,
      "data-drop": drag?.overId === node.id ? (drag.position ?? undefined) : undefined,
      onDragStart: (event: DragEvent<HTMLDivElement>) => {
        if (!canDrag) return;
        event.dataTransfer.setData(itemDragType, node.id);
        event.dataTransfer.effectAllowed = "move";
        dragged.current = node.id;
        setDrag({ id: node.id, overId: null, position: null });
      },
      onDragOver: (event: DragEvent<HTMLDivElement>) => {
        const found = targetAt(event, node);
        if (!found) {
          setDrag((now) => (now && now.overId !== null ? { ...now, overId: null, position: null } : now));
          return;
        }
        event.preventDefault();
        event.dataTransfer.dropEffect = "move";
        setDrag((now) => (now && (now.overId !== node.id || now.position !== found.position) ? { ...now, overId: node.id, position: found.position } : now));
      },
      onDrop: (event: DragEvent<HTMLDivElement>) => {
        const found = targetAt(event, node);
        endDrag();
        if (!found) return;
        event.preventDefault();
        // As moveWithin: a failed save is undone and shown as the project store's error.
        void projects().update(project.id, (doc) => moveItem(doc, found.id, found.target.parentId, found.target.index));
      },
      onDragEnd: endDrag,
    };
  };

  return (
    <div className="tree-area" onContextMenu={onAreaContextMenu}>
      {error !== null && (
        <p role="alert" className="tree-error">
          {error}
        </p>
      )}
      <TreeView
        ref={tree}
        label="Requests"
        nodes={nodes}
        expanded={expanded}
        selectedId={selectedId}
        onSelect={setSelectedId}
        onExpandedChange={setOpen}
        onActivate={activate}
        onRename={readOnly ? undefined : setRenamingId}
        onDelete={readOnly ? undefined : (id) => start(() => remove(id))}
        onContextMenu={(id, position) => start(() => openItemMenu(id, position))}
        renderRow={renderRow}
        rowProps={rowProps}
      />
    </div>
  );
}

/** The inline name field: Enter keeps a non-blank name, Escape keeps the old one. */
function RenameField({ name, onEnd }: { name: string; onEnd: (name: string | null) => void }) {
  const [value, setValue] = useState(name);
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.metaKey && !event.ctrlKey && !event.altKey) {
      event.preventDefault();
      const trimmed = value.trim();
      onEnd(trimmed === "" ? null : trimmed);
    } else if (event.key === "Escape") {
      event.preventDefault();
      onEnd(null);
    }
  };
  return (
    <input
      className="tree-rename"
      aria-label={`New name for ${name}`}
      value={value}
      autoFocus
      spellCheck={false}
      onFocus={(event) => event.currentTarget.select()}
      onChange={(event) => setValue(event.target.value)}
      onKeyDown={onKeyDown}
    />
  );
}
