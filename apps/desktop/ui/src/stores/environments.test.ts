import { beforeEach, describe, expect, it } from "vitest";
import { commandError, deferred, type FakeShell, useFakeShell } from "../test/fakeShell";
import { type MemoryStorage, useMemoryStorage } from "../test/memoryStorage";
import type { Environment } from "../lib/model";
import { chooseActiveEnvironment, initialEnvironmentData, useEnvironmentStore } from "./environments";

const env = (id: string, projectId = "p"): Environment => ({ id, name: id, projectId, variables: [], verifyTls: true });
const environments = () => useEnvironmentStore.getState();
const choices = () => JSON.parse(storage.getItem("quorvane.activeEnvironmentByProject") ?? "{}");

let shell: FakeShell;
let storage: MemoryStorage;

beforeEach(() => {
  shell = useFakeShell();
  storage = useMemoryStorage();
  useEnvironmentStore.setState({ ...initialEnvironmentData });
});

describe("chooseActiveEnvironment", () => {
  it.each([
    ["a remembered environment that exists", '{"p":"e2"}', null, "e2", { p: "e2" }],
    ["a remembered environment that is gone gives none", '{"p":"gone"}', null, null, {}],
    ["nothing remembered gives none", null, null, null, {}],
    ["the older key, when the project has no entry and owns that environment", null, "e1", "e1", { p: "e1" }],
    ["not the older key when the project has an entry, even a stale one", '{"p":"gone"}', "e1", null, {}],
    ["not the older key when the project does not own it", null, "other", null, {}],
    ["an unreadable map counts as empty", "[1,2]", null, null, {}],
    ["entries that are not text are dropped", '{"p":5,"q":"x"}', "e1", "e1", { p: "e1", q: "x" }],
  ])("%s", (_, map, older, expected, written) => {
    if (map !== null) storage.setItem("quorvane.activeEnvironmentByProject", map);
    if (older !== null) storage.setItem("quorvane.activeEnvironmentId", older);
    expect(chooseActiveEnvironment("p", [env("e1"), env("e2")])).toBe(expected);
    expect(choices()).toEqual(written);
    expect(storage.getItem("quorvane.activeEnvironmentId")).toBeNull();
  });

  it("the older key is adopted only by the first project chosen while it is present", () => {
    storage.setItem("quorvane.activeEnvironmentId", "e1");
    expect(chooseActiveEnvironment("q", [env("x", "q")])).toBeNull();
    expect(chooseActiveEnvironment("p", [env("e1")])).toBeNull();
  });
});

describe("load", () => {
  it("loads a project's environments and the globals, and chooses the active one", async () => {
    storage.setItem("quorvane.activeEnvironmentByProject", '{"p":"e2"}');
    shell.on("list_environments", () => [env("e1"), env("e2")]).on("get_globals", () => [{ key: "g" }]);
    await environments().load("p");
    expect(environments()).toMatchObject({ projectId: "p", activeId: "e2", error: null, globals: [{ key: "g" }] });
    expect(environments().environments).toHaveLength(2);
  });

  it("without a project asks only for the globals", async () => {
    shell.on("get_globals", () => []);
    await environments().load(null);
    expect(shell.callsOf("list_environments")).toEqual([]);
    expect(environments()).toMatchObject({ projectId: null, activeId: null, environments: [] });
  });

  it("drops the answers of a project that is no longer held", async () => {
    const slow = deferred<Environment[]>();
    shell
      .on("list_environments", ({ projectId }) => (projectId === "a" ? slow.promise : [env("b1", "b")]))
      .on("get_globals", () => []);
    const first = environments().load("a");
    await environments().load("b");
    slow.resolve([env("a1", "a")]);
    await first;
    expect(environments().projectId).toBe("b");
    expect(environments().environments.map((e) => e.id)).toEqual(["b1"]);
  });

  it("reports a failure of the held project", async () => {
    shell.on("list_environments", () => commandError("store", "locked")).on("get_globals", () => []);
    await environments().load("p");
    expect(environments().error).toBe("locked");
  });
});

describe("changes", () => {
  beforeEach(() => {
    useEnvironmentStore.setState({ projectId: "p", environments: [env("e1"), env("e2")], activeId: "e1" });
  });

  it.each([
    ["replaces a stored environment", { ...env("e1"), name: "Renamed" }, ["Renamed", "e2"]],
    ["appends a new one", env("e3"), ["e1", "e2", "e3"]],
    ["leaves the list alone for another project's environment", env("x", "q"), ["e1", "e2"]],
  ])("save %s", async (_, environment, names) => {
    shell.on("save_environment", ({ environment: e }) => e);
    await environments().save(environment);
    expect(environments().environments.map((e) => e.name)).toEqual(names);
  });

  it("save leaves a failure to the caller and the store unchanged", async () => {
    shell.on("save_environment", () => commandError("store", "no"));
    await expect(environments().save(env("e3"))).rejects.toEqual({ code: "store", message: "no" });
    expect(environments().environments).toHaveLength(2);
  });

  it("removing the active environment clears it and its remembered choice", async () => {
    environments().setActive("e1");
    shell.on("delete_environment", () => null);
    await environments().remove("e1");
    expect(environments().activeId).toBeNull();
    expect(environments().environments.map((e) => e.id)).toEqual(["e2"]);
    expect(choices()).toEqual({});
  });

  it("setActive remembers the choice per project", () => {
    environments().setActive("e2");
    expect(choices()).toEqual({ p: "e2" });
    environments().setActive(null);
    expect(choices()).toEqual({});
  });

  it("saveGlobals takes the stored list", async () => {
    shell.on("save_globals", () => [{ id: "v", key: "k", value: "", enabled: true, secret: false }]);
    await environments().saveGlobals([]);
    expect(environments().globals).toHaveLength(1);
  });
});
