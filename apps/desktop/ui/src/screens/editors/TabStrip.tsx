import { type KeyboardEvent, type ReactNode, useId, useRef } from "react";

export interface StripTab {
  id: string;
  label: string;
  className?: string;
}

export interface TabStripProps {
  label: string;
  tabs: StripTab[];
  selected: string;
  onSelect: (id: string) => void;
  /** Content at the end of the tab bar. */
  aside?: ReactNode;
  children?: ReactNode;
}

/** The accessible tab list of every sectioned screen, with one panel for the selected tab. */
export function TabStrip({ label, tabs, selected, onSelect, aside, children }: TabStripProps) {
  const prefix = useId();
  const list = useRef<HTMLDivElement>(null);
  const tabId = (id: string) => `${prefix}-tab-${id}`;
  const panelId = `${prefix}-panel`;

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (tabs.length === 0) return;
    const at = Math.max(
      tabs.findIndex((tab) => tab.id === selected),
      0,
    );
    let next: number;
    switch (event.key) {
      case "ArrowRight":
        next = (at + 1) % tabs.length;
        break;
      case "ArrowLeft":
        next = (at - 1 + tabs.length) % tabs.length;
        break;
      case "Home":
        next = 0;
        break;
      case "End":
        next = tabs.length - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    const tab = tabs[next]!;
    onSelect(tab.id);
    list.current?.querySelector<HTMLElement>(`[id="${CSS.escape(tabId(tab.id))}"]`)?.focus();
  };

  return (
    <div className="tab-strip">
      <div className="tab-strip-bar">
        <div ref={list} className="tab-strip-list" role="tablist" aria-label={label} onKeyDown={onKeyDown}>
          {tabs.map((tab) => {
            const isSelected = tab.id === selected;
            return (
              <button
                key={tab.id}
                type="button"
                role="tab"
                id={tabId(tab.id)}
                className={tab.className}
                aria-selected={isSelected}
                aria-controls={panelId}
                tabIndex={isSelected ? 0 : -1}
                onClick={() => onSelect(tab.id)}
              >
                {tab.label}
              </button>
            );
          })}
        </div>
        {aside}
      </div>
      <div className="tab-strip-panel" role="tabpanel" id={panelId} aria-labelledby={tabId(selected)}>
        {children}
      </div>
    </div>
  );
}
