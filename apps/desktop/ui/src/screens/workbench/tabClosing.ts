// Closing tabs without losing unsaved work: a tab with unsaved changes, and quitting while any
// tab has some, first ask with the same confirmation as closing several dirty tabs.
import { confirmCloseTabs } from "../../lib/dialogs";
import { shell } from "../../lib/shell";
import { isDirty, shownTabs, useTabStore } from "../../stores/tabs";

/** Closes one tab, asking first when it has unsaved changes. Answers whether it was closed. */
export async function closeTabAsking(key: string): Promise<boolean> {
  const state = useTabStore.getState();
  const tab = [...state.tabs, ...state.globalTabs].find((candidate) => candidate.key === key);
  if (!tab) return false;
  if (isDirty(tab) && !(await confirmCloseTabs(1))) return false;
  useTabStore.getState().close(key);
  return true;
}

/** Closes every shown tab but one, asking first when any of the others has unsaved changes. */
export async function closeOtherTabsAsking(key: string): Promise<void> {
  const dirty = shownTabs(useTabStore.getState()).filter((tab) => tab.key !== key && isDirty(tab)).length;
  if (dirty > 0 && !(await confirmCloseTabs(dirty))) return;
  useTabStore.getState().closeOthers(key);
}

export async function closeAllTabsAsking(): Promise<void> {
  const dirty = shownTabs(useTabStore.getState()).filter(isDirty).length;
  if (dirty > 0 && !(await confirmCloseTabs(dirty))) return;
  useTabStore.getState().closeAll();
}

/** Closes the window (and so the application), asking first about unsaved tabs of any project. */
export async function quitAsking(): Promise<void> {
  const dirty = useTabStore.getState().tabs.filter(isDirty).length;
  if (dirty > 0 && !(await confirmCloseTabs(dirty))) return;
  await shell().window.close();
}
