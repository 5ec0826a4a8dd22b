import { beforeEach, describe, expect, it } from "vitest";
import { deferred, type FakeShell, settle, useFakeShell } from "../test/fakeShell";
import { project, request } from "../test/fixtures";
import * as commands from "./commands";
import type { RequestRun, RunOptions, SuiteInput } from "./model";

const draft = request("r");
const doc = project("p");
const run = { requestId: "r" } as RequestRun;
const options: RunOptions = { requestIds: null, iterations: 1, data: [], delayMs: 0 };
const input = { name: "s" } as SuiteInput;

// Every native command with the exact argument keys the native side reads.
const table: [string, () => Promise<unknown>, Record<string, unknown>][] = [
  ["app_info", () => commands.appInfo(), {}],
  ["check_for_update", () => commands.checkForUpdate(), {}],
  ["list_projects", () => commands.listProjects(), {}],
  ["get_project", () => commands.getProject("p"), { id: "p" }],
  ["save_project", () => commands.saveProject(doc), { project: doc }],
  ["save_projects", () => commands.saveProjects([doc, doc]), { projects: [doc, doc] }],
  ["create_project", () => commands.createProject("n"), { name: "n" }],
  ["delete_project", () => commands.deleteProject("p"), { id: "p" }],
  ["list_environments", () => commands.listEnvironments("p"), { projectId: "p" }],
  ["save_environment", () => commands.saveEnvironment({ id: "e" } as never), { environment: { id: "e" } }],
  ["delete_environment", () => commands.deleteEnvironment("e"), { id: "e" }],
  ["get_globals", () => commands.getGlobals(), {}],
  ["save_globals", () => commands.saveGlobals([]), { variables: [] }],
  ["get_local_values", () => commands.getLocalValues("globals", ""), { scope: "globals", ownerId: "" }],
  [
    "save_local_values",
    () => commands.saveLocalValues("project", "p", { k: "v" }),
    { scope: "project", ownerId: "p", values: { k: "v" } },
  ],
  [
    "send_request",
    () => commands.sendRequest("p", "r", null, draft),
    { projectId: "p", requestId: "r", environmentId: null, draft },
  ],
  [
    "request_snippet",
    () => commands.requestSnippet("p", "r", "e", draft, "php"),
    { projectId: "p", requestId: "r", environmentId: "e", draft, language: "php" },
  ],
  [
    "run_project",
    () => commands.runProject("run", "p", null, options),
    { runId: "run", projectId: "p", environmentId: null, options },
  ],
  ["parse_run_data", () => commands.parseRunData("a,b", "csv"), { content: "a,b", format: "csv" }],
  ["import_postman", () => commands.importPostman("{}"), { json: "{}" }],
  ["import_native", () => commands.importNative("{}"), { json: "{}" }],
  ["export_native", () => commands.exportNative("p"), { id: "p" }],
  ["get_server_settings", () => commands.getServerSettings(), {}],
  ["set_server_settings", () => commands.setServerSettings("https://s"), { baseUrl: "https://s" }],
  ["auth_status", () => commands.authStatus(), {}],
  ["login", () => commands.login(), {}],
  ["logout", () => commands.logout(), {}],
  ["list_workspaces", () => commands.listWorkspaces(), {}],
  ["create_workspace", () => commands.createWorkspace("w"), { name: "w" }],
  ["delete_workspace", () => commands.deleteWorkspace("w"), { workspaceId: "w" }],
  ["list_members", () => commands.listMembers("w"), { workspaceId: "w" }],
  ["set_member_role", () => commands.setMemberRole("w", "u", "editor"), { workspaceId: "w", userId: "u", role: "editor" }],
  ["remove_member", () => commands.removeMember("w", "u"), { workspaceId: "w", userId: "u" }],
  ["list_users", () => commands.listUsers(), {}],
  ["list_invites", () => commands.listInvites(), {}],
  ["create_invite", () => commands.createInvite("a@b"), { email: "a@b" }],
  ["delete_invite", () => commands.deleteInvite("a@b"), { email: "a@b" }],
  ["share_project", () => commands.shareProject("p", "w"), { projectId: "p", workspaceId: "w" }],
  ["move_project", () => commands.moveProject("p", null), { projectId: "p", workspaceId: null }],
  ["sync_now", () => commands.syncNow(), {}],
  ["get_sync_status", () => commands.getSyncStatus(), {}],
  ["save_example", () => commands.saveExample("p", "r", "n", run), { projectId: "p", requestId: "r", name: "n", run }],
  ["render_markdown", () => commands.renderMarkdown("# x"), { source: "# x" }],
  ["open_docs", () => commands.openDocs("p", null), { projectId: "p", requestId: null }],
  ["open_suite_run", () => commands.openSuiteRun("w", "p", "run"), { workspaceId: "w", projectId: "p", runId: "run" }],
  ["send_test_email", () => commands.sendTestEmail("s"), { suiteId: "s" }],
  ["open_external", () => commands.openExternal("https://x"), { url: "https://x" }],
  ["list_suites", () => commands.listSuites("p"), { projectId: "p" }],
  ["get_suite", () => commands.getSuite("s"), { suiteId: "s" }],
  ["create_suite", () => commands.createSuite("p", input), { projectId: "p", input }],
  ["update_suite", () => commands.updateSuite("s", 3, input), { suiteId: "s", version: 3, input }],
  ["delete_suite", () => commands.deleteSuite("s"), { suiteId: "s" }],
  ["run_suite", () => commands.runSuite("s"), { suiteId: "s" }],
  ["list_suite_runs", () => commands.listSuiteRuns("s", null), { suiteId: "s", before: null }],
  ["get_suite_run", () => commands.getSuiteRun("run"), { runId: "run" }],
  ["preview_schedule", () => commands.previewSchedule("0 * * * *"), { schedule: "0 * * * *" }],
];

describe("command functions", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = useFakeShell();
  });

  it("cover all 56 commands once each", () => {
    expect(table).toHaveLength(56);
    expect(new Set(table.map(([name]) => name)).size).toBe(56);
  });

  it.each(table)("%s sends exactly its argument keys and passes the answer through", async (name, invoke, args) => {
    const answer = { answer: name };
    shell.on(name, () => answer);
    await expect(invoke()).resolves.toBe(answer);
    expect(shell.calls).toEqual([{ command: name, args }]);
  });

  it.each([
    ["a command error", { code: "notFound", message: "project p not found" }],
    ["a plain-text refusal", 'command "get_project": missing required argument "id"'],
  ])("passes %s through unchanged", async (_, rejection) => {
    shell.on("get_project", () => {
      throw rejection;
    });
    await expect(commands.getProject("p")).rejects.toBe(rejection);
  });
});

describe("event subscriptions", () => {
  it.each([
    ["run://event", commands.onRunEvent, { runId: "x", event: { type: "iterationStarted", data: 0 } }],
    ["sync://status", commands.onSyncStatus, { state: "idle" }],
    ["suites://changed", commands.onSuitesChanged, { kind: "suite" }],
  ] as const)("%s hands its payload to the handler until released", async (event, subscribe, payload) => {
    const shell = useFakeShell();
    const seen: unknown[] = [];
    const unlisten = await subscribe((p: unknown) => seen.push(p));
    shell.emit(event, payload);
    unlisten();
    shell.emit(event, payload);
    expect(seen).toEqual([payload]);
  });

  it("sync://changed calls its handler without a payload", async () => {
    const shell = useFakeShell();
    let count = 0;
    await commands.onSyncChanged(() => count++);
    shell.emit("sync://changed", null);
    expect(count).toBe(1);
  });

  it("releases a subscription whose registration completes after its screen went away", async () => {
    const registration = deferred<() => void>();
    let released = 0;
    const release = commands.holdSubscription(registration.promise);
    release();
    registration.resolve(() => released++);
    await settle();
    expect(released).toBe(1);
    release();
    expect(released).toBe(1);
  });

  it("releases a registered subscription once", async () => {
    let released = 0;
    const release = commands.holdSubscription(Promise.resolve(() => released++));
    await settle();
    release();
    release();
    expect(released).toBe(1);
  });
});
