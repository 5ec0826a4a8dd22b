// The page's preferences in the web view's local storage. Storage may be missing or throw
// (disabled, full, a private mode): a read then gives nothing and a write is skipped, silently.

function storage(): Storage | undefined {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

export function readStored(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // The preference simply is not kept.
  }
}

export function removeStored(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // As for writes.
  }
}

export const storageKeys = {
  activeProjectId: "quorvane.activeProjectId",
  activeEnvironmentByProject: "quorvane.activeEnvironmentByProject",
  /** Older single-value key: read once by an active-environment choice, then removed. */
  activeEnvironmentId: "quorvane.activeEnvironmentId",
  theme: "quorvane.theme",
  layout: "quorvane.layout",
  indent: "quorvane.indent",
  codePanel: "quorvane.codePanel",
  splitPrefix: "quorvane.split.",
} as const;
