import { beforeEach, describe, expect, it } from "vitest";
import { commandError, deferred, type FakeShell, useFakeShell } from "../test/fakeShell";
import type { Member, SuiteSummary } from "../lib/model";
import { initialSuiteData, useSuiteStore } from "./suites";
import { initialTeamData, useTeamStore } from "./team";

const member = (userId: string): Member => ({ userId, email: `${userId}@example.com`, name: userId, role: "viewer" }) as Member;
const suite = (id: string): SuiteSummary => ({ id, name: id }) as SuiteSummary;
const team = () => useTeamStore.getState();
const suites = () => useSuiteStore.getState();

let shell: FakeShell;

beforeEach(() => {
  shell = useFakeShell();
  useTeamStore.setState({ ...initialTeamData });
  useSuiteStore.setState({ ...initialSuiteData });
});

describe("members", () => {
  it("a slower answer for the workspace left behind never replaces the one shown", async () => {
    const slow = deferred<Member[]>();
    shell.on("list_members", ({ workspaceId }) => (workspaceId === "w1" ? slow.promise : [member("b")]));
    const first = team().loadMembers("w1");
    expect(team().workspaceId).toBe("w1");
    await team().loadMembers("w2");
    slow.resolve([member("a")]);
    await first;
    expect(team()).toMatchObject({ workspaceId: "w2", members: [member("b")] });
  });

  it("switching workspace empties the list at once; reading the same one again keeps it while loading", async () => {
    shell.on("list_members", () => [member("a")]);
    await team().loadMembers("w1");
    const again = deferred<Member[]>();
    shell.on("list_members", () => again.promise);
    const reload = team().loadMembers("w1");
    expect(team().members).toEqual([member("a")]);
    const other = team().loadMembers("w2");
    expect(team().members).toEqual([]);
    again.resolve([member("x")]);
    await Promise.all([reload, other]);
    expect(team()).toMatchObject({ workspaceId: "w2", members: [member("x")] });
  });

  it("the latest read's failure reaches the caller; an older one's is dropped", async () => {
    const old = deferred<Member[]>();
    shell.on("list_members", ({ workspaceId }) => (workspaceId === "w1" ? old.promise : commandError("forbidden", "Not a member")));
    const first = team().loadMembers("w1");
    await expect(team().loadMembers("w2")).rejects.toMatchObject({ message: "Not a member" });
    old.reject({ code: "network", message: "offline" });
    await expect(first).resolves.toBeUndefined();
  });
});

describe("suites", () => {
  it("answers for a project no longer held are dropped, the held one's are kept", async () => {
    const late = deferred<SuiteSummary[]>();
    shell
      .on("list_suites", ({ projectId }) => (projectId === "p1" ? late.promise : [suite("s2")]))
      .on("list_environments", () => []);
    const first = suites().load("p1");
    await suites().load("p2");
    late.resolve([suite("s1")]);
    await first;
    expect(suites()).toMatchObject({ projectId: "p2", suites: [suite("s2")] });
  });

  it("an environments answer for another project than the one held by then is dropped", async () => {
    const late = deferred<unknown[]>();
    shell.on("list_environments", () => late.promise).on("list_suites", () => []);
    const environments = suites().loadEnvironments("p1");
    await suites().load("p2");
    late.resolve([{ id: "e1" }]);
    await environments;
    expect(suites()).toMatchObject({ projectId: "p2", suites: [], environments: [] });
  });
});
