import { type KeyboardEvent, type MouseEvent, type WheelEvent, useLayoutEffect, useMemo, useRef } from "react";
import { useShallow } from "zustand/react/shallow";
import { errorMessage } from "../../lib/errors";
import { type MenuItem, type Position, popupMenu } from "../../lib/menu";
import { useProjectStore } from "../../stores/projects";
import { isDirty, shownTabs, type Tab, useTabStore } from "../../stores/tabs";
import { useWorkspaceStore } from "../../stores/workspaces";
import { ListIcon, PlayIcon, SlidersIcon } from "../frame/icons";
import { MethodBadge } from "../projects/MethodBadge";
import type { ProjectActions } from "../projects/projectActions";
import { duplicateItem } from "../projects/treeEdits";
import { tabLabel } from "./tabLabel";
import { revealScroll } from "./tabScroll";
import { closeAllTabsAsking, closeOtherTabsAsking, closeTabAsking } from "./tabClosing";

export interface TabsBarProps {
  setError: (message: string) => void;
  readOnly: boolean;
  actions: ProjectActions;
}

function TabIcon({ tab }: { tab: Tab }) {
  if (tab.kind === "request") return <MethodBadge method={tab.draft.method} />;
  if (tab.kind === "runner" || tab.kind === "suites") return <PlayIcon />;
  if (tab.kind === "environments") return <ListIcon />;
  return <SlidersIcon />;
}

export function TabsBar({ setError, readOnly, actions }: TabsBarProps) {
  const { projectId, tabs, activeId, globalTabs, activeGlobalId } = useTabStore(
    useShallow((state) => ({
      projectId: state.projectId,
      tabs: state.tabs,
      activeId: state.activeId,
      globalTabs: state.globalTabs,
      activeGlobalId: state.activeGlobalId,
    })),
  );
  const summaries = useProjectStore((state) => state.summaries);
  const projects = useProjectStore((state) => state.projects);
  const workspaces = useWorkspaceStore((state) => state.workspaces);
  const shown = useMemo(
    () => shownTabs({ projectId, tabs, activeId, globalTabs, activeGlobalId, activeByProject: {} }),
    [projectId, tabs, activeId, globalTabs, activeGlobalId],
  );
  const list = useRef<HTMLDivElement>(null);
  const shownActive = activeGlobalId ?? activeId;
  // The active tab is scrolled into the bar's view whenever it changes or tabs come and go.
  useLayoutEffect(() => {
    const bar = list.current;
    const tab = bar?.querySelector<HTMLElement>(".open-tab[data-active]");
    if (!bar || !tab) return;
    bar.scrollLeft = revealScroll(bar.scrollLeft, bar.clientWidth, tab.offsetLeft, tab.offsetWidth);
  }, [shownActive, shown]);
  if (shown.length === 0) return null;

  // A mouse wheel turns vertically; the bar only scrolls sideways.
  const onWheel = (event: WheelEvent<HTMLDivElement>) => {
    if (event.deltaX === 0 && event.deltaY !== 0) event.currentTarget.scrollLeft += event.deltaY;
  };

  const fail = (error: unknown) => setError(errorMessage(error));
  const isGlobal = (tab: Tab) => tab.kind === "members" || tab.kind === "invites";
  const isActive = (tab: Tab) =>
    isGlobal(tab) ? tab.key === activeGlobalId : activeGlobalId === null && tab.key === activeId;

  const tabMenu = (tab: Tab): MenuItem[] => {
    const items: MenuItem[] = [
      { type: "item", label: "Close tab", run: () => void closeTabAsking(tab.key).catch(fail) },
      {
        type: "item",
        label: "Close other tabs",
        enabled: shown.length > 1,
        run: () => void closeOtherTabsAsking(tab.key).catch(fail),
      },
      { type: "item", label: "Close all tabs", run: () => void closeAllTabsAsking().catch(fail) },
    ];
    if (tab.kind === "request" && !readOnly) {
      items.push({ type: "separator" }, {
        type: "item",
        label: "Duplicate",
        run: () =>
          void duplicateItem(tab.projectId, tab.requestId)
            .then((copy) => copy && actions.openRequest(tab.projectId, copy.id))
            .catch(fail),
      });
    }
    return items;
  };

  const openMenu = (tab: Tab, position?: Position) => {
    popupMenu(tabMenu(tab), position).catch(fail);
  };

  const onContextMenu = (tab: Tab) => (event: MouseEvent) => {
    event.preventDefault();
    openMenu(tab);
  };

  const onKeyDown = (tab: Tab) => (event: KeyboardEvent<HTMLElement>) => {
    if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
      event.preventDefault();
      const rect = (event.currentTarget.closest(".open-tab") ?? event.currentTarget).getBoundingClientRect();
      openMenu(tab, { x: rect.left, y: rect.bottom });
    }
  };

  return (
    <div ref={list} className="open-tabs" role="tablist" aria-label="Open tabs" onWheel={onWheel}>
      {shown.map((tab) => {
        const label = tabLabel(tab, { summaries, projects, workspaces });
        const dirty = isDirty(tab);
        const active = isActive(tab);
        const name = tab.kind === "request" ? `${tab.draft.method.toUpperCase()} ${label}${dirty ? " •" : ""}` : label;
        return (
          <div key={tab.key} className="open-tab" data-active={active || undefined} onContextMenu={onContextMenu(tab)}>
            <button
              type="button"
              role="tab"
              className="open-tab-button"
              aria-selected={active}
              aria-label={name}
              title={label}
              onClick={() => useTabStore.getState().activate(tab.key)}
              onKeyDown={onKeyDown(tab)}
            >
              <span className="open-tab-icon">
                <TabIcon tab={tab} />
              </span>
              {tab.kind === "request" && " "}
              <span className="open-tab-name">{label}</span>
              {dirty && (
                <>
                  {" "}
                  <span className="open-tab-dirty">•</span>
                </>
              )}
            </button>
            <button
              type="button"
              className="open-tab-close"
              aria-label={`Close ${label}`}
              onClick={() => void closeTabAsking(tab.key).catch(fail)}
            >
              ×
            </button>
          </div>
        );
      })}
    </div>
  );
}
