import { type HTMLAttributes, type KeyboardEvent, type MouseEvent, type ReactNode, type Ref, useImperativeHandle, useRef } from "react";
import type { Position } from "../../lib/menu";
import { isMoveKey, type TreeNode, treeMove, visibleRows } from "./treeRules";

export interface RowState {
  level: number;
  expanded: boolean;
  selected: boolean;
}

export interface TreeViewProps {
  /** Accessible name of the tree. */
  label: string;
  nodes: TreeNode[];
  expanded: ReadonlySet<string>;
  selectedId: string | null;
  onSelect: (id: string) => void;
  onExpandedChange: (id: string, open: boolean) => void;
  onActivate: (id: string) => void;
  onRename?: (id: string) => void;
  onDelete?: (id: string) => void;
  onContextMenu?: (id: string, position: Position) => void;
  renderRow: (node: TreeNode, state: RowState) => ReactNode;
  rowProps?: (node: TreeNode) => HTMLAttributes<HTMLDivElement> & Record<`data-${string}`, unknown>;
  ref?: Ref<TreeViewHandle>;
}

export interface TreeViewHandle {
  /** Moves the keyboard focus to a visible row. */
  focusRow(id: string): void;
}

const rowSelector = (id: string) => `[data-row-id="${CSS.escape(id)}"]`;

/**
 * A keyboard-accessible tree: the visible rows as tree items with their level, expanded and
 * selected state. One row is reachable with Tab (the selected one when visible, else the first);
 * keys act only when the row itself has the focus, not a field inside it.
 */
export function TreeView(props: TreeViewProps) {
  const { ref, label, nodes, expanded, selectedId, onSelect, onExpandedChange, onActivate, onRename, onDelete, onContextMenu } = props;
  const tree = useRef<HTMLDivElement>(null);
  const rows = visibleRows(nodes, expanded);
  const tabbable = rows.some((row) => row.node.id === selectedId) ? selectedId : (rows[0]?.node.id ?? null);

  const focusRow = (id: string) => tree.current?.querySelector<HTMLElement>(rowSelector(id))?.focus();
  useImperativeHandle(ref, () => ({ focusRow }));

  const onKeyDown = (id: string) => (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    const { key } = event;
    if (isMoveKey(key)) {
      event.preventDefault();
      const move = treeMove(rows, id, key, expanded);
      if (move.kind === "focus") {
        onSelect(move.id);
        focusRow(move.id);
      } else if (move.kind === "expand" || move.kind === "collapse") {
        onExpandedChange(move.id, move.kind === "expand");
      }
      return;
    }
    if (key === "Enter" && !event.metaKey && !event.ctrlKey && !event.altKey) {
      event.preventDefault();
      onActivate(id);
    } else if (key === "F2" && onRename) {
      event.preventDefault();
      onRename(id);
    } else if ((key === "Delete" || key === "Backspace") && onDelete) {
      event.preventDefault();
      onDelete(id);
    } else if (key === "ContextMenu" || (key === "F10" && event.shiftKey)) {
      event.preventDefault();
      const rect = event.currentTarget.getBoundingClientRect();
      onContextMenu?.(id, { x: rect.left + 16, y: rect.bottom });
    }
  };

  // Clicks on a field or button inside the row belong to that control.
  const onClick = (id: string) => (event: MouseEvent<HTMLDivElement>) => {
    if (event.target instanceof Element && event.target.closest("input, button, select, textarea")) return;
    onSelect(id);
    onActivate(id);
    event.currentTarget.focus();
  };

  const onRowContextMenu = (id: string) => (event: MouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    // The tree area behind the row has a menu of its own.
    event.stopPropagation();
    onSelect(id);
    onContextMenu?.(id, { x: event.clientX, y: event.clientY });
  };

  return (
    <div ref={tree} role="tree" aria-label={label} className="tree">
      {rows.map((row) => {
        const { node, level } = row;
        const isFolder = node.children !== undefined;
        const isExpanded = isFolder && expanded.has(node.id);
        const isSelected = node.id === selectedId;
        return (
          <div
            key={node.id}
            role="treeitem"
            aria-label={node.label}
            aria-level={level}
            aria-setsize={row.setSize}
            aria-posinset={row.position}
            aria-expanded={isFolder ? isExpanded : undefined}
            aria-selected={isSelected}
            tabIndex={node.id === tabbable ? 0 : -1}
            data-row-id={node.id}
            data-kind={isFolder ? "folder" : "request"}
            className="tree-row"
            style={{ paddingLeft: 10 + 12 * (level - 1) }}
            onKeyDown={onKeyDown(node.id)}
            onClick={onClick(node.id)}
            onContextMenu={onRowContextMenu(node.id)}
            {...props.rowProps?.(node)}
          >
            {props.renderRow(node, { level, expanded: isExpanded, selected: isSelected })}
          </div>
        );
      })}
    </div>
  );
}
