// What the account button and the sync indicator show, and the sentence of each sync conflict.
import type { AuthStatus, SyncConflict, SyncStatus } from "../../lib/model";

/** The user's name, else the e-mail address, else nothing. */
export function accountLabel(status: AuthStatus): string {
  const user = status.user;
  if (!user) return "";
  return user.name !== "" ? user.name : user.email;
}

/** Only an offline status has a tooltip: the label followed by " (offline)". */
export function accountTooltip(status: AuthStatus): string | undefined {
  return status.offline ? `${accountLabel(status)} (offline)` : undefined;
}

export type SyncIndicatorView =
  | { kind: "none" }
  | { kind: "conflicts"; text: string }
  | { kind: "state"; text: string };

const stateTexts: Record<SyncStatus["state"], string> = {
  loggedOut: "",
  offline: "Offline",
  syncing: "Syncing…",
  idle: "Synced",
};

export function syncIndicatorView(signedIn: boolean, status: SyncStatus | null): SyncIndicatorView {
  if (!signedIn || status === null) return { kind: "none" };
  const count = status.conflicts.length;
  if (count > 0) return { kind: "conflicts", text: `${count} ${count === 1 ? "conflict" : "conflicts"}` };
  return { kind: "state", text: stateTexts[status.state] ?? "" };
}

export function conflictText(conflict: Pick<SyncConflict, "name" | "reason">): string {
  const name = `“${conflict.name}”`;
  switch (conflict.reason) {
    case "versionConflict":
      return `${name} was changed on the server while you were editing it. It now shows the server version; your version was kept as a separate “conflicted copy”.`;
    case "deletedOnServer":
      return `${name} was deleted on the server or you lost access to it. Your local version was kept as a “conflicted copy”.`;
    case "forbidden":
      return `You can only view ${name}, so your changes were not uploaded. They were kept as a “conflicted copy”.`;
  }
}
