import { beforeEach, describe, expect, it } from "vitest";
import { commandError, deferred, type FakeShell, settle, useFakeShell } from "../test/fakeShell";
import { folder, project, request, shape } from "../test/fixtures";
import { type MemoryStorage, useMemoryStorage } from "../test/memoryStorage";
import type { Project, ProjectSummary } from "../lib/model";
import { compareSummaries, resetProjectSaves, useProjectStore } from "./projects";

const store = () => useProjectStore.getState();
const summary = (id: string, name = id, workspaceId: string | null = null): ProjectSummary => ({ id, name, workspaceId });

let shell: FakeShell;
let storage: MemoryStorage;

beforeEach(() => {
  shell = useFakeShell();
  storage = useMemoryStorage();
  resetProjectSaves();
  useProjectStore.setState({ summaries: [], projects: {}, currentId: null, loaded: false, error: null });
});

describe("summary order", () => {
  it.each([
    ["names that differ only in case are equal, then ordered by id", ["b:alpha", "a:Alpha"], ["a:Alpha", "b:alpha"]],
    ["accents are ignored", ["2:Éclair", "1:eclair"], ["1:eclair", "2:Éclair"]],
    ["names before ids", ["1:zeta", "2:Alpha"], ["2:Alpha", "1:zeta"]],
  ])("%s", (_, input, expected) => {
    const list = input.map((entry) => summary(entry.split(":")[0]!, entry.split(":")[1]!));
    expect(list.sort(compareSummaries).map((s) => `${s.id}:${s.name}`)).toEqual(expected);
  });
});

describe("loadSummaries", () => {
  it("with no projects has no current project and forgets the stored one", async () => {
    storage.setItem("quorvane.activeProjectId", "gone");
    shell.on("list_projects", () => []);
    await store().loadSummaries();
    expect(store()).toMatchObject({ summaries: [], currentId: null, loaded: true, error: null });
    expect(storage.getItem("quorvane.activeProjectId")).toBeNull();
  });

  it.each([
    ["the stored project when it exists", "0002", "0002"],
    ["the project made first (smallest id), not the first by name, when the stored one is gone", "gone", "0001"],
    ["the project made first when nothing is stored", null, "0001"],
  ])("chooses %s", async (_, stored, current) => {
    if (stored !== null) storage.setItem("quorvane.activeProjectId", stored);
    shell.on("list_projects", () => [summary("0003", "Alpha"), summary("0001", "Zulu"), summary("0002", "Mid")]);
    await store().loadSummaries();
    expect(store().currentId).toBe(current);
    expect(store().summaries.map((s) => s.name)).toEqual(["Alpha", "Mid", "Zulu"]);
    expect(storage.getItem("quorvane.activeProjectId")).toBe(current);
  });

  it("keeps a project created while the list was being read", async () => {
    const answer = deferred<ProjectSummary[]>();
    shell.on("list_projects", () => answer.promise);
    const loading = store().loadSummaries();
    store().add(project("new", [], "Beta"));
    answer.resolve([summary("old", "Alpha"), summary("other", "Gamma")]);
    await loading;
    expect(store().summaries.map((s) => s.id)).toEqual(["old", "new", "other"]);
  });

  it("on failure is loaded with the error and keeps what it had", async () => {
    useProjectStore.setState({ summaries: [summary("a")], currentId: "a" });
    shell.on("list_projects", () => commandError("store", "disk full"));
    await store().loadSummaries();
    expect(store()).toMatchObject({ loaded: true, error: "disk full", currentId: "a" });
    expect(store().summaries).toHaveLength(1);
  });
});

describe("documents", () => {
  it("open reads once and then answers from the cache", async () => {
    shell.on("get_project", ({ id }) => project(id as string));
    await store().open("p");
    await store().open("p");
    expect(shell.callsOf("get_project")).toHaveLength(1);
  });

  it.each([
    ["notFound drops the copy silently", "notFound", null],
    ["another failure drops the copy and reports it", "store", "broken"],
  ])("refresh: %s", async (_, code, error) => {
    useProjectStore.setState({ projects: { p: project("p") }, error: null });
    shell.on("get_project", () => commandError(code, "broken"));
    await expect(store().refresh("p")).resolves.toBeNull();
    expect(store().projects.p).toBeUndefined();
    expect(store().error).toBe(error);
  });

  it("invalidate keeps only the named project", () => {
    useProjectStore.setState({ projects: { a: project("a"), b: project("b") } });
    store().invalidate("b");
    expect(Object.keys(store().projects)).toEqual(["b"]);
    store().invalidate(null);
    expect(store().projects).toEqual({});
  });

  it("create adds, selects and remembers the new project", async () => {
    shell.on("create_project", ({ name }) => project("n1", [], name as string));
    const created = await store().create("API");
    expect(created?.name).toBe("API");
    expect(store().currentId).toBe("n1");
    expect(store().summaries).toEqual([summary("n1", "API")]);
    expect(storage.getItem("quorvane.activeProjectId")).toBe("n1");
  });

  it("create reports a failure", async () => {
    shell.on("create_project", () => commandError("store", "read-only database"));
    await expect(store().create("API")).resolves.toBeNull();
    expect(store().error).toBe("read-only database");
  });

  it("remove selects the first remaining project when the current one goes", async () => {
    useProjectStore.setState({ summaries: [summary("a"), summary("b")], projects: { a: project("a") }, currentId: "a" });
    shell.on("delete_project", () => null);
    await expect(store().remove("a")).resolves.toBe(true);
    expect(store()).toMatchObject({ currentId: "b", projects: {} });
    expect(store().summaries.map((s) => s.id)).toEqual(["b"]);
  });

  it("remove reports a failure and keeps the project", async () => {
    useProjectStore.setState({ summaries: [summary("a")], currentId: "a" });
    shell.on("delete_project", () => commandError("offline", "Connect to the server"));
    await expect(store().remove("a")).resolves.toBe(false);
    expect(store()).toMatchObject({ currentId: "a", error: "Connect to the server" });
  });
});

describe("update", () => {
  const rename = (name: string) => (doc: Project) => ({ ...doc, name });

  it("does nothing but report when the project is not loaded", async () => {
    await expect(store().update("p", rename("x"))).resolves.toBeNull();
    expect(store().error).toBe("This project is not loaded");
    expect(shell.calls).toEqual([]);
  });

  it("shows the change at once and takes the stored answer and its name", async () => {
    useProjectStore.setState({ summaries: [summary("p", "Old")], projects: { p: project("p", [], "Old") }, error: "x" });
    const saved = deferred<Project>();
    shell.on("save_project", () => saved.promise);
    const updating = store().update("p", rename("New"));
    expect(store().projects.p!.name).toBe("New");
    saved.resolve({ ...project("p", [], "New"), description: "stored" });
    await expect(updating).resolves.toMatchObject({ description: "stored" });
    expect(store().projects.p!.description).toBe("stored");
    expect(store().summaries[0]!.name).toBe("New");
    expect(store().error).toBeNull();
  });

  it("after a failed save shows the stored document again and reports the error", async () => {
    const stored = project("p", [request("r1")], "Stored");
    useProjectStore.setState({ summaries: [summary("p", "Stored")], projects: { p: stored } });
    shell.on("save_project", () => commandError("store", "disk full")).on("get_project", () => stored);
    await expect(store().update("p", rename("Changed"))).resolves.toBeNull();
    expect(store().projects.p).toEqual(stored);
    expect(store().summaries[0]!.name).toBe("Stored");
    expect(store().error).toBe("disk full");
  });

  it("falls back to the last stored copy when the stored document cannot be read either", async () => {
    const stored = project("p", [], "Stored");
    shell.on("get_project", () => stored);
    await store().open("p");
    shell.on("save_project", () => commandError("store", "disk full")).on("get_project", () => commandError("store", "gone"));
    await store().update("p", rename("Changed"));
    expect(store().projects.p!.name).toBe("Stored");
  });

  it("sends the saves of one project one after another, in order", async () => {
    useProjectStore.setState({ projects: { p: project("p") } });
    const answers: ReturnType<typeof deferred<Project>>[] = [];
    shell.on("save_project", () => {
      const answer = deferred<Project>();
      answers.push(answer);
      return answer.promise;
    });
    const first = store().update("p", rename("one"));
    const second = store().update("p", rename("two"));
    await settle();
    expect(shell.callsOf("save_project")).toHaveLength(1);
    answers[0]!.resolve(project("p", [], "one"));
    await first;
    await settle();
    expect(shell.callsOf("save_project").map((a) => (a.project as Project).name)).toEqual(["one", "two"]);
    answers[1]!.resolve(project("p", [], "two"));
    await second;
    expect(store().projects.p!.name).toBe("two");
  });

  it("a failed save does not undo a later edit that was saved", async () => {
    // The first save fails only after the second edit was made: the document must end as the
    // second edit, on screen and stored, not as the snapshot taken before the first.
    useProjectStore.setState({ projects: { p: project("p", [], "start") } });
    let stored = project("p", [], "start");
    const firstAnswer = deferred<Project>();
    let calls = 0;
    shell
      .on("save_project", ({ project: doc }) => {
        if (++calls === 1) return firstAnswer.promise;
        stored = doc as Project;
        return stored;
      })
      .on("get_project", () => stored);
    const first = store().update("p", rename("one"));
    const second = store().update("p", rename("two"));
    await settle();
    firstAnswer.reject({ code: "store", message: "busy" });
    await expect(first).resolves.toBeNull();
    await expect(second).resolves.toMatchObject({ name: "two" });
    expect(stored.name).toBe("two");
    expect(store().projects.p!.name).toBe("two");
  });

  it("a slow answer never replaces a newer edit on screen", async () => {
    useProjectStore.setState({ projects: { p: project("p", [], "start") } });
    const first = deferred<Project>();
    let calls = 0;
    shell.on("save_project", ({ project: doc }) => (++calls === 1 ? first.promise : (doc as Project)));
    const one = store().update("p", rename("one"));
    const two = store().update("p", rename("two"));
    first.resolve(project("p", [], "one"));
    await one;
    expect(store().projects.p!.name).toBe("two");
    await two;
    expect(store().projects.p!.name).toBe("two");
  });
});

describe("moveToProject", () => {
  const source = () => project("s", [request("r1"), folder("f1", [request("r2")])]);
  const target = () => project("t", [request("t1"), folder("tf")]);

  beforeEach(() => {
    useProjectStore.setState({ projects: { s: source() } });
  });

  it("reports a source that is not loaded", async () => {
    useProjectStore.setState({ projects: {} });
    await expect(store().moveToProject("s", "r1", "t", null)).resolves.toBe(false);
    expect(store().error).toBe("This project is not loaded");
  });

  it("moves the item, saves both documents in one call and takes the answers", async () => {
    shell.on("get_project", () => target()).on("save_projects", ({ projects }) => projects);
    await expect(store().moveToProject("s", "f1", "t", "tf")).resolves.toBe(true);
    const [sent] = shell.callsOf("save_projects");
    expect((sent!.projects as Project[]).map((p) => p.id)).toEqual(["s", "t"]);
    expect(shape(store().projects.s!.items)).toBe("r1");
    expect(shape(store().projects.t!.items)).toBe("t1,tf[f1[r2]]");
  });

  it.each([
    ["into a request of the other project", "t1"],
    ["into a folder the other project lacks", "nope"],
  ])("refuses a move %s and changes nothing", async (_, folderId) => {
    shell.on("get_project", () => target());
    await expect(store().moveToProject("s", "r1", "t", folderId)).resolves.toBe(false);
    expect(store().error).toBe("The item could not be moved there");
    expect(store().projects.s).toEqual(source());
    expect(shell.callsOf("save_projects")).toEqual([]);
  });

  it("gives up when the target cannot be read", async () => {
    shell.on("get_project", () => commandError("notFound", "project t not found"));
    await expect(store().moveToProject("s", "r1", "t", null)).resolves.toBe(false);
    expect(shell.callsOf("save_projects")).toEqual([]);
  });

  it("after a failed save shows both stored documents again", async () => {
    const stored: Record<string, Project> = { s: source(), t: target() };
    shell
      .on("get_project", ({ id }) => stored[id as string])
      .on("save_projects", () => commandError("store", "constraint failed"));
    await expect(store().moveToProject("s", "r1", "t", null)).resolves.toBe(false);
    expect(store().projects.s).toEqual(source());
    expect(store().projects.t).toEqual(target());
    expect(store().error).toBe("constraint failed");
  });
});
