import { readStored, storageKeys, writeStored } from "../../lib/storage";

export function clampSize(size: number, min: number, max: number): number {
  return Math.min(Math.max(Math.round(size), min), max);
}

/**
 * The stored size of a pane, rounded and clamped; the default (not clamped) when nothing usable
 * is stored.
 */
export function readSplitSize(id: string, defaultSize: number, min: number, max: number): number {
  const stored = readStored(storageKeys.splitPrefix + id);
  if (stored === null || stored.trim() === "") return defaultSize;
  const size = Number(stored);
  return Number.isFinite(size) ? clampSize(size, min, max) : defaultSize;
}

export function storeSplitSize(id: string, size: number): void {
  writeStored(storageKeys.splitPrefix + id, String(size));
}
