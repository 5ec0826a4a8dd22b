import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commandError, deferred, type FakeShell, settle, useFakeShell } from "../test/fakeShell";
import { project, request } from "../test/fixtures";
import { useMemoryStorage } from "../test/memoryStorage";
import type { AuthStatus, ProjectSummary, Workspace } from "../lib/model";
import {
  isProjectReadOnly,
  itemMoveTargets,
  localTargetLabel,
  moveTargetItems,
  projectMoveTargets,
} from "./access";
import { initialAuthData, useAuthStore } from "./auth";
import { initialEnvironmentData, useEnvironmentStore } from "./environments";
import { resetProjectSaves, useProjectStore } from "./projects";
import { followSyncChanges, reloadFromServer, syncChangedQuietMs } from "./reload";
import { initialTabData, useTabStore } from "./tabs";
import { useWorkspaceStore } from "./workspaces";

const ws = (id: string, role: Workspace["role"], name = id): Workspace => ({ id, name, role, createdAt: "" });
const summary = (id: string, workspaceId: string | null = null, name = id): ProjectSummary => ({ id, name, workspaceId });
const signedIn: AuthStatus = { loggedIn: true, offline: false, user: { id: "u", email: "", name: "", avatarUrl: null, isAdmin: false } };

let shell: FakeShell;

beforeEach(() => {
  shell = useFakeShell();
  useMemoryStorage();
  resetProjectSaves();
  useAuthStore.setState({ ...initialAuthData });
  useWorkspaceStore.setState({ workspaces: [], error: null });
  useProjectStore.setState({ summaries: [], projects: {}, currentId: null, loaded: false, error: null });
  useTabStore.setState({ ...initialTabData });
  useEnvironmentStore.setState({ ...initialEnvironmentData });
});

describe("AuthStore", () => {
  const auth = () => useAuthStore.getState();

  it("refresh treats a failure as signed out and keeps the error", async () => {
    shell.on("auth_status", () => commandError("offline", "server unreachable"));
    await auth().refresh();
    expect(auth()).toMatchObject({ status: { loggedIn: false, offline: false }, error: "server unreachable" });
  });

  it("signIn stores the server, signs in and answers the signed-in flag", async () => {
    shell.on("set_server_settings", ({ baseUrl }) => ({ baseUrl })).on("login", () => signedIn);
    await expect(auth().signIn("https://q.example")).resolves.toBe(true);
    expect(shell.calls.map((c) => c.command)).toEqual(["set_server_settings", "login"]);
    expect(auth()).toMatchObject({ status: signedIn, pending: false, error: null });
  });

  it.each([
    ["the server settings", "set_server_settings"],
    ["the sign-in", "login"],
  ])("signIn answers false when %s fail, keeping the status", async (_, failing) => {
    useAuthStore.setState({ status: { loggedIn: false, offline: false, user: null } });
    shell.on("set_server_settings", () => ({ baseUrl: "" })).on("login", () => signedIn);
    shell.on(failing, () => commandError("noServer", "Set the Quorvane server URL first."));
    await expect(auth().signIn("x")).resolves.toBe(false);
    expect(auth()).toMatchObject({ pending: false, error: "Set the Quorvane server URL first.", status: { loggedIn: false } });
  });

  it("signIn is pending until the browser comes back", async () => {
    const login = deferred<AuthStatus>();
    shell.on("set_server_settings", () => ({ baseUrl: "" })).on("login", () => login.promise);
    const signingIn = auth().signIn("https://q");
    await settle();
    expect(auth().pending).toBe(true);
    login.resolve(signedIn);
    await signingIn;
    expect(auth().pending).toBe(false);
  });

  it("a failed signOut keeps the user signed in and stores the error", async () => {
    useAuthStore.setState({ status: signedIn });
    shell.on("logout", () => commandError("offline", "server unreachable"));
    await auth().signOut();
    expect(auth()).toMatchObject({ status: signedIn, error: "server unreachable" });
  });
});

describe("WorkspaceStore", () => {
  it("keeps its list object across identical answers and takes a changed one", async () => {
    shell.on("list_workspaces", () => [ws("a", "owner"), ws("b", "viewer")]);
    await useWorkspaceStore.getState().load();
    const first = useWorkspaceStore.getState().workspaces;
    await useWorkspaceStore.getState().load();
    expect(useWorkspaceStore.getState().workspaces).toBe(first);
    shell.on("list_workspaces", () => [ws("a", "owner"), ws("b", "editor")]);
    await useWorkspaceStore.getState().load();
    expect(useWorkspaceStore.getState().workspaces).not.toBe(first);
  });

  it("keeps the list on failure and records the error", async () => {
    useWorkspaceStore.setState({ workspaces: [ws("a", "owner")] });
    shell.on("list_workspaces", () => commandError("notLoggedIn", "Sign in to a Quorvane server first."));
    await useWorkspaceStore.getState().load();
    expect(useWorkspaceStore.getState()).toMatchObject({ workspaces: [ws("a", "owner")], error: "Sign in to a Quorvane server first." });
  });
});

describe("read-only and move targets", () => {
  const summaries = [summary("local"), summary("viewed", "w-view"), summary("edited", "w-edit"), summary("lost", "w-gone")];
  const workspaces = [ws("w-own", "owner", "Own"), ws("w-edit", "editor", "Edit"), ws("w-view", "viewer", "View")];

  it.each([
    ["local", false],
    ["viewed", true],
    ["edited", false],
    ["lost", false],
    ["unknown", false],
  ])("project %s is read-only: %s", (id, readOnly) => {
    expect(isProjectReadOnly(summaries, workspaces, id)).toBe(readOnly);
  });

  it.each([
    ["a local project: the writable workspaces", "local", true, ["w-own", "w-edit"]],
    ["a shared project: Local first, then the other writable workspaces", "edited", true, [null, "w-own"]],
    ["a viewer's project: none", "viewed", true, []],
    ["signed out: none", "local", false, []],
    ["no summary: none", "unknown", true, []],
  ])("%s", (_, id, isSignedIn, expected) => {
    const readOnly = isProjectReadOnly(summaries, workspaces, id);
    const found = summaries.find((s) => s.id === id);
    const targets = projectMoveTargets(workspaces, isSignedIn, readOnly, found);
    expect(targets.map((t) => t.workspaceId)).toEqual(expected);
    if (expected[0] === null) expect(targets[0]!.label).toBe(localTargetLabel);
  });

  it.each([
    ["both groups", [null, "a", "b"], ["Local (this computer only)", "-", "A", "B"]],
    ["only workspaces", ["a"], ["A"]],
    ["only this computer", [null], ["Local (this computer only)"]],
  ])("menu items for %s", (_, ids, labels) => {
    const targets = ids.map((id) => ({ workspaceId: id, label: id === null ? localTargetLabel : id.toUpperCase() }));
    const moved: (string | null)[] = [];
    const items = moveTargetItems(targets, (id) => moved.push(id));
    expect(items.map((i) => (i.type === "item" ? i.label : "-"))).toEqual(labels);
    for (const item of items) if (item.type === "item") item.run?.();
    expect(moved).toEqual(ids);
  });

  it("item targets: local projects, then each writable workspace's projects, never the source", () => {
    const all = [summary("l1"), summary("l2"), summary("e1", "w-edit"), summary("v1", "w-view"), summary("o1", "w-own")];
    expect(itemMoveTargets(all, workspaces, "l1")).toEqual([
      { group: "Local", projectId: "l2" },
      { group: "Own", projectId: "o1" },
      { group: "Edit", projectId: "e1" },
    ]);
  });
});

describe("reloadFromServer", () => {
  const errors: (string | null)[] = [];
  const setError = (message: string | null) => void errors.push(message);

  beforeEach(() => {
    errors.length = 0;
    shell.on("list_workspaces", () => []).on("get_globals", () => []).on("list_environments", () => []);
  });

  it("folds any number of calls during a pass into exactly one more pass", async () => {
    const first = deferred<ProjectSummary[]>();
    let passes = 0;
    shell.on("list_projects", () => (++passes === 1 ? first.promise : []));
    const running = reloadFromServer(setError);
    await settle();
    await Promise.all([reloadFromServer(setError), reloadFromServer(setError), reloadFromServer(setError)]);
    first.resolve([]);
    await running;
    expect(passes).toBe(2);
  });

  it("brings open request tabs up to date: clean tabs of deleted requests close, dirty ones stay", async () => {
    const stored = project("p", [request("kept", "kept", { url: "new" })]);
    shell.on("list_projects", () => [summary("p")]).on("get_project", () => stored);
    useProjectStore.setState({ currentId: "p" });
    const tabs = useTabStore.getState();
    tabs.open("p", request("kept"));
    tabs.open("p", request("deleted-clean"));
    tabs.open("p", request("deleted-dirty"));
    tabs.updateDraft("deleted-dirty", (d) => ({ ...d, url: "edit" }));
    await reloadFromServer(setError);
    expect(useTabStore.getState().tabs.map((t) => t.key)).toEqual(["kept", "deleted-dirty"]);
    expect(useTabStore.getState().tabs[0]).toMatchObject({ draft: { url: "new" } });
    expect(errors).toEqual([null]);
  });

  it("closes the clean tabs of a project that disappeared, even when it is not the current one", async () => {
    shell.on("list_projects", () => [summary("p")]).on("get_project", () => project("p"));
    useProjectStore.setState({ currentId: "p", summaries: [summary("p"), summary("gone")] });
    useTabStore.getState().open("gone", request("g1"));
    useTabStore.getState().showProject("p");
    await reloadFromServer(setError);
    expect(useTabStore.getState().tabs).toEqual([]);
  });

  it("reports a failed read of another project and clears the line after a later full pass", async () => {
    shell.on("list_projects", () => [summary("p"), summary("q")]);
    shell.on("get_project", ({ id }) => (id === "q" ? commandError("store", "q unreadable") : project("p")));
    useProjectStore.setState({ currentId: "p" });
    useTabStore.getState().open("q", request("q1"));
    useTabStore.getState().showProject("p");
    await reloadFromServer(setError);
    expect(errors).toEqual(["q unreadable"]);
    shell.on("get_project", ({ id }) => project(id as string, [request("q1")]));
    await reloadFromServer(setError);
    expect(errors).toEqual(["q unreadable", null]);
  });
});

describe("sync://changed notices", () => {
  const workspaceCalls = () => shell.callsOf("list_workspaces").length;
  let stop: () => void;

  beforeEach(async () => {
    vi.useFakeTimers();
    shell.on("list_projects", () => []).on("list_workspaces", () => []).on("get_globals", () => []).on("list_environments", () => []);
    stop = followSyncChanges(() => void reloadFromServer(() => undefined));
    await vi.advanceTimersByTimeAsync(0);
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  it("a burst of notices, one per stored document, reloads once", async () => {
    for (let i = 0; i < 200; i++) {
      shell.emit("sync://changed");
      await vi.advanceTimersByTimeAsync(2);
    }
    expect(workspaceCalls()).toBe(0);
    await vi.advanceTimersByTimeAsync(syncChangedQuietMs);
    expect(workspaceCalls()).toBe(1);
  });

  it("a notice that comes while the reload runs gives one more reload", async () => {
    const first = deferred<[]>();
    shell.on("list_workspaces", () => (workspaceCalls() === 1 ? first.promise : []));
    shell.emit("sync://changed");
    shell.emit("sync://changed");
    await vi.advanceTimersByTimeAsync(syncChangedQuietMs);
    expect(workspaceCalls()).toBe(1);
    shell.emit("sync://changed");
    shell.emit("sync://changed");
    await vi.advanceTimersByTimeAsync(syncChangedQuietMs);
    first.resolve([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(workspaceCalls()).toBe(2);
  });

  it("nothing reloads after the feed ends, also for a notice still waiting", async () => {
    shell.emit("sync://changed");
    stop();
    shell.emit("sync://changed");
    await vi.advanceTimersByTimeAsync(syncChangedQuietMs * 10);
    expect(workspaceCalls()).toBe(0);
  });
});
