import { describe, expect, it } from "vitest";
import type { AuthStatus, SyncConflict, SyncStatus } from "../../lib/model";
import { accountLabel, accountTooltip, conflictText, syncIndicatorView } from "./accountRules";

const status = (name: string, email: string, offline = false): AuthStatus => ({
  loggedIn: true,
  offline,
  user: { id: "u1", name, email, avatarUrl: null, isAdmin: false },
});

describe("the account button", () => {
  it.each([
    ["a name", status("Ada", "ada@example.com"), "Ada"],
    ["no name: the e-mail", status("", "ada@example.com"), "ada@example.com"],
    ["neither: nothing", status("", ""), ""],
    ["no user: nothing", { loggedIn: true, offline: false, user: null }, ""],
  ])("labels a user with %s", (_, given, label) => {
    expect(accountLabel(given)).toBe(label);
  });

  it("has a tooltip only while offline", () => {
    expect(accountTooltip(status("Ada", "a@x", true))).toBe("Ada (offline)");
    expect(accountTooltip(status("", "a@x", true))).toBe("a@x (offline)");
    expect(accountTooltip(status("Ada", "a@x"))).toBeUndefined();
  });
});

describe("the sync indicator", () => {
  const conflict = (id: string): SyncConflict => ({
    id, kind: "project", itemId: id, name: id, copyId: null, reason: "versionConflict", at: "",
  });
  const sync = (state: SyncStatus["state"], conflicts: SyncConflict[] = []): SyncStatus => ({
    state, lastSyncAt: null, conflicts, lastError: null,
  });

  it.each([
    ["signed out", false, sync("idle"), { kind: "none" }],
    ["no status yet", true, null, { kind: "none" }],
    ["loggedOut while signed in", true, sync("loggedOut"), { kind: "state", text: "" }],
    ["offline", true, sync("offline"), { kind: "state", text: "Offline" }],
    ["syncing", true, sync("syncing"), { kind: "state", text: "Syncing…" }],
    ["idle", true, sync("idle"), { kind: "state", text: "Synced" }],
    ["one conflict", true, sync("idle", [conflict("a")]), { kind: "conflicts", text: "1 conflict" }],
    ["two conflicts, whatever the state", true, sync("syncing", [conflict("a"), conflict("b")]), { kind: "conflicts", text: "2 conflicts" }],
  ] as const)("%s", (_, signedIn, given, view) => {
    expect(syncIndicatorView(signedIn, given)).toEqual(view);
  });
});

describe("conflict sentences", () => {
  it.each([
    [
      "versionConflict",
      "“Orders” was changed on the server while you were editing it. It now shows the server version; your version was kept as a separate “conflicted copy”.",
    ],
    [
      "deletedOnServer",
      "“Orders” was deleted on the server or you lost access to it. Your local version was kept as a “conflicted copy”.",
    ],
    ["forbidden", "You can only view “Orders”, so your changes were not uploaded. They were kept as a “conflicted copy”."],
  ] as const)("%s", (reason, text) => {
    expect(conflictText({ name: "Orders", reason })).toBe(text);
  });
});
