import { create } from "zustand";
import { readStored, storageKeys, writeStored } from "../lib/storage";

export type Layout = "stacked" | "side";
export type Indent = 2 | 4;

export interface LayoutData {
  layout: Layout;
  indent: Indent;
  /** Always open at start; never stored. */
  sidebarCollapsed: boolean;
  codePanelOpen: boolean;
}

export interface LayoutState extends LayoutData {
  setLayout(layout: Layout): void;
  setIndent(indent: Indent): void;
  setCodePanelOpen(open: boolean): void;
  toggleSidebar(): void;
}

/** The stored layout preferences; anything unexpected reads as the default. */
export function readLayoutData(): LayoutData {
  return {
    layout: readStored(storageKeys.layout) === "side" ? "side" : "stacked",
    indent: readStored(storageKeys.indent) === "2" ? 2 : 4,
    sidebarCollapsed: false,
    codePanelOpen: readStored(storageKeys.codePanel) !== "closed",
  };
}

export const useLayoutStore = create<LayoutState>()((set) => ({
  ...readLayoutData(),
  setLayout(layout) {
    writeStored(storageKeys.layout, layout);
    set({ layout });
  },
  setIndent(indent) {
    writeStored(storageKeys.indent, String(indent));
    set({ indent });
  },
  setCodePanelOpen(open) {
    writeStored(storageKeys.codePanel, open ? "open" : "closed");
    set({ codePanelOpen: open });
  },
  toggleSidebar() {
    set((state) => ({ sidebarCollapsed: !state.sidebarCollapsed }));
  },
}));
