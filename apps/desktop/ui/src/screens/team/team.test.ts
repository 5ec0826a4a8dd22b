import { beforeEach, describe, expect, it } from "vitest";
import type { Member, ProjectSummary, UserInfo, Workspace } from "../../lib/model";
import { commandError, type FakeShell, useFakeShell } from "../../test/fakeShell";
import { useWorkspaceStore } from "../../stores/workspaces";
import { ShareFlow } from "./shareFlow";
import { addCandidates, initialShareChoice, personLabel, projectsLine, shareCandidates } from "./teamRules";

const user = (id: string, name = "", email = `${id}@example.com`): UserInfo => ({ id, name, email, avatarUrl: null, isAdmin: false });
const member = (userId: string): Member => ({ userId, email: `${userId}@example.com`, name: "", avatarUrl: null, role: "viewer" });
const ws = (id: string, role: Workspace["role"]): Workspace => ({ id, name: id, role, createdAt: "" });

describe("people and projects", () => {
  it.each([
    [{ name: "Ada", email: "ada@x" }, "Ada (ada@x)"],
    [{ name: "", email: "ada@x" }, "ada@x"],
  ])("labels %j as %j", (person, label) => {
    expect(personLabel(person)).toBe(label);
  });

  it("lists the workspace's projects in summary order", () => {
    const summaries: ProjectSummary[] = [
      { id: "a", name: "Alpha", workspaceId: "w" },
      { id: "b", name: "Beta", workspaceId: null },
      { id: "c", name: "Gamma", workspaceId: "w" },
    ];
    expect(projectsLine(summaries, "w")).toBe("Projects: Alpha, Gamma");
    expect(projectsLine(summaries, "other")).toBe("No projects");
  });

  it("never offers members to add, nor the signed-in user to share with", () => {
    const users = [user("me"), user("m1"), user("u2")];
    expect(addCandidates(users, [member("m1"), member("me")]).map((u) => u.id)).toEqual(["u2"]);
    expect(shareCandidates(users, "me").map((u) => u.id)).toEqual(["m1", "u2"]);
  });

  it.each([
    ["the first writable workspace", [ws("v", "viewer"), ws("e", "editor"), ws("o", "owner")], "e"],
    ["a new one when none is writable", [ws("v", "viewer")], "__new__"],
    ["a new one without workspaces", [], "__new__"],
  ])("starts the share sheet on %s", (_, workspaces, choice) => {
    expect(initialShareChoice(workspaces)).toBe(choice);
  });
});

describe("sharing into a new workspace", () => {
  let shell: FakeShell;
  const people = [user("u1", "One"), user("u2", "Two", "two@example.com")];
  const target = { workspaceId: null, name: "Team", people: [{ userId: "u1", role: "editor" as const }, { userId: "", role: "editor" as const }, { userId: "u2", role: "viewer" as const }] };

  beforeEach(() => {
    useWorkspaceStore.setState({ workspaces: [], error: null });
    let created = 0;
    shell = useFakeShell({
      create_workspace: ({ name }) => ({ id: `w${++created}`, name, role: "owner", createdAt: "" }),
      set_member_role: ({ userId, role }) => ({ ...member(String(userId)), role }),
      share_project: () => ({}),
      delete_workspace: () => null,
      list_workspaces: () => [],
    });
  });

  it("creates the workspace, adds the chosen people in row order, then shares", async () => {
    const flow = new ShareFlow("p", () => people);
    await expect(flow.share(target)).resolves.toEqual({ done: true });
    expect(shell.calls.map((c) => c.command)).toEqual(["create_workspace", "set_member_role", "set_member_role", "share_project", "list_workspaces"]);
    expect(shell.callsOf("set_member_role")).toEqual([
      { workspaceId: "w1", userId: "u1", role: "editor" },
      { workspaceId: "w1", userId: "u2", role: "viewer" },
    ]);
    expect(shell.callsOf("share_project")).toEqual([{ projectId: "p", workspaceId: "w1" }]);
  });

  it("keeps the workspace after a failed member, retries into it, and cancel removes it", async () => {
    let failures = 1;
    shell.on("set_member_role", ({ userId }) => {
      if (userId === "u2" && failures-- > 0) commandError("forbidden", "you do not have permission for this");
      return member(String(userId));
    });
    const flow = new ShareFlow("p", () => people);
    expect(await flow.share(target)).toEqual({
      done: false,
      error: "Workspace created, but adding two@example.com failed: you do not have permission for this Cancel removes the new workspace again.",
    });
    expect(shell.callsOf("delete_workspace")).toEqual([]);
    await expect(flow.share(target)).resolves.toEqual({ done: true });
    expect(shell.callsOf("create_workspace")).toHaveLength(1);
    expect(shell.callsOf("set_member_role").map((a) => a.userId)).toEqual(["u1", "u2", "u1", "u2"]);
  });

  it("cancel removes a workspace that holds nothing, then nothing more", async () => {
    shell.on("set_member_role", () => commandError("notFound", "not found on the server"));
    const flow = new ShareFlow("p", () => []);
    await flow.share({ ...target, people: [{ userId: "gone", role: "editor" }] }).then((outcome) =>
      expect(outcome).toMatchObject({ error: expect.stringContaining("adding gone failed") }),
    );
    await expect(flow.cancel()).resolves.toBeNull();
    expect(shell.callsOf("delete_workspace")).toEqual([{ workspaceId: "w1" }]);
    await flow.cancel();
    expect(shell.callsOf("delete_workspace")).toHaveLength(1);
  });

  it("keeps the workspace on cancel once a share was tried, and says so", async () => {
    shell.on("share_project", () => commandError("offline", "server unreachable: timeout"));
    const flow = new ShareFlow("p", () => people);
    const outcome = await flow.share({ ...target, people: [] });
    expect(outcome).toMatchObject({ done: false, error: expect.stringContaining("sharing the project failed: server unreachable: timeout The new workspace is kept") });
    await expect(flow.cancel()).resolves.toBeNull();
    expect(shell.callsOf("delete_workspace")).toEqual([]);
  });

  it("reports a failed removal and can try it again", async () => {
    shell.on("set_member_role", () => commandError("x", "nope"));
    shell.on("delete_workspace", () => commandError("offline", "server unreachable: refused"));
    const flow = new ShareFlow("p", () => people);
    await flow.share(target);
    await expect(flow.cancel()).resolves.toBe("The new workspace “Team” could not be removed: server unreachable: refused");
    shell.on("delete_workspace", () => null);
    await expect(flow.cancel()).resolves.toBeNull();
    expect(shell.callsOf("delete_workspace")).toHaveLength(2);
  });

  it("a failed create stops before anything else and leaves nothing to remove", async () => {
    shell.on("create_workspace", () => commandError("forbidden", "you do not have permission for this"));
    const flow = new ShareFlow("p", () => people);
    await expect(flow.share(target)).resolves.toEqual({ done: false, error: "you do not have permission for this" });
    expect(shell.calls.map((c) => c.command)).toEqual(["create_workspace"]);
    expect(flow.removable).toBe(false);
  });
});
