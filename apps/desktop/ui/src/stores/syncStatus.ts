import { create } from "zustand";
import * as commands from "../lib/commands";
import type { SyncStatus } from "../lib/model";

export interface SyncStatusState {
  status: SyncStatus | null;
  setStatus(status: SyncStatus): void;
  load(): Promise<void>;
}

// The status is written both by answers and by "sync://status" events: whichever arrives last wins.
export const useSyncStatusStore = create<SyncStatusState>()((set) => ({
  status: null,
  setStatus(status) {
    set({ status });
  },
  async load() {
    try {
      set({ status: await commands.getSyncStatus() });
    } catch {
      // The status stays as it was.
    }
  },
}));
