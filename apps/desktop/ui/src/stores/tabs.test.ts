import { beforeEach, describe, expect, it } from "vitest";
import { example, request } from "../test/fixtures";
import type { RequestItem } from "../lib/model";
import { activeTabOf, initialTabData, isDirty, type RequestTab, type TabData, useTabStore, viewTabKey } from "./tabs";

const tabs = () => useTabStore.getState();

/** Keys of the open tabs as "project:key", global ones as "*:key". */
function keys(state: TabData = tabs()): string[] {
  return [...state.tabs.map((tab) => `${tab.projectId}:${tab.key}`), ...state.globalTabs.map((tab) => `*:${tab.key}`)];
}

function active(state: TabData = tabs()) {
  return { projectId: state.projectId, activeId: state.activeId, activeGlobalId: state.activeGlobalId };
}

const requestTab = (key: string): RequestTab => tabs().tabs.find((tab) => tab.key === key) as RequestTab;

beforeEach(() => {
  useTabStore.setState({ ...initialTabData });
});

/** The same fields with the last key moved to the front. */
function reordered(item: RequestItem): RequestItem {
  const entries = Object.entries(item);
  return Object.fromEntries([entries.at(-1)!, ...entries.slice(0, -1)]) as unknown as RequestItem;
}

describe("isDirty", () => {
  const base = request("r", "Login", { url: "https://a" });
  const tab = (draft: RequestItem): RequestTab => ({
    kind: "request",
    key: "r",
    projectId: "p",
    requestId: "r",
    draft,
    saved: base,
    run: null,
    sending: false,
  });

  it.each([
    ["the saved copy itself", base, false],
    ["an equal copy", structuredClone(base), false],
    ["a changed url", { ...base, url: "https://b" }, true],
    ["a change typed back to the saved text", { ...{ ...base, url: "x" }, url: "https://a" }, false],
    ["a changed header", { ...base, headers: [{ key: "A", value: "1", enabled: true, description: "" }] }, true],
    // Compared as documents: the same data read back with its keys in another order is clean.
    ["the same fields in another key order", reordered(base), false],
  ])("%s → %s", (_, draft, dirty) => {
    expect(isDirty(tab(draft))).toBe(dirty);
  });

  it("a view tab is never dirty", () => {
    expect(isDirty({ kind: "runner", key: "runner:p", projectId: "p" })).toBe(false);
  });
});

describe("opening", () => {
  it("opens a request tab, shows its project and activates it", () => {
    tabs().open("p", request("r1"));
    expect(keys()).toEqual(["p:r1"]);
    expect(active()).toEqual({ projectId: "p", activeId: "r1", activeGlobalId: null });
    expect(tabs().activeByProject).toEqual({ p: "r1" });
  });

  it("opening an open request activates its tab and leaves its unsaved draft alone", () => {
    tabs().open("p", request("r1"));
    tabs().open("p", request("r2"));
    tabs().updateDraft("r1", (draft) => ({ ...draft, url: "edited" }));
    tabs().open("p", request("r1", "fresh"));
    expect(keys()).toEqual(["p:r1", "p:r2"]);
    expect(tabs().activeId).toBe("r1");
    expect(requestTab("r1").draft.url).toBe("edited");
    expect(requestTab("r1").saved.name).toBe("r1");
  });

  it.each([
    [{ kind: "runner", projectId: "p" }, "runner:p"],
    [{ kind: "suites", projectId: "p" }, "suites:p"],
    [{ kind: "projectSettings", projectId: "p" }, "projectSettings:p"],
    [{ kind: "environments", projectId: "p" }, "environments:p"],
    [{ kind: "folderSettings", projectId: "p", folderId: "f" }, "folderSettings:f"],
  ] as const)("a project view %j gets the key %s", (view, key) => {
    expect(viewTabKey(view)).toBe(key);
    tabs().openView(view);
    tabs().openView(view);
    expect(keys()).toEqual([`p:${key}`]);
    expect(active()).toEqual({ projectId: "p", activeId: key, activeGlobalId: null });
  });

  it.each([
    [{ kind: "members", workspaceId: "w" }, "members:w"],
    [{ kind: "invites" }, "invites"],
  ] as const)("a global view %j is a global tab %s", (view, key) => {
    tabs().open("p", request("r1"));
    tabs().openView(view);
    tabs().openView(view);
    expect(keys()).toEqual(["p:r1", `*:${key}`]);
    expect(active()).toEqual({ projectId: "p", activeId: "r1", activeGlobalId: key });
    expect(activeTabOf(tabs())?.key).toBe(key);
  });

  it("activating a project tab leaves the global tab shown behind it", () => {
    tabs().open("p", request("r1"));
    tabs().openView({ kind: "invites" });
    tabs().activate("r1");
    expect(active()).toEqual({ projectId: "p", activeId: "r1", activeGlobalId: null });
    tabs().activate("invites");
    expect(tabs().activeGlobalId).toBe("invites");
  });
});

describe("showProject", () => {
  beforeEach(() => {
    tabs().open("a", request("a1"));
    tabs().open("a", request("a2"));
    tabs().activate("a1");
    tabs().open("b", request("b1"));
  });

  it("returns to the tab last active in that project", () => {
    tabs().showProject("a");
    expect(active()).toEqual({ projectId: "a", activeId: "a1", activeGlobalId: null });
  });

  it("falls back to the project's last tab when the remembered one closed", () => {
    tabs().showProject("a");
    tabs().close("a1");
    tabs().showProject("b");
    tabs().showProject("a");
    expect(tabs().activeId).toBe("a2");
  });

  it("shows nothing active for a project without tabs, and leaves a global tab alone", () => {
    tabs().openView({ kind: "invites" });
    tabs().showProject("c");
    expect(active()).toEqual({ projectId: "c", activeId: null, activeGlobalId: "invites" });
  });
});

describe("closing", () => {
  beforeEach(() => {
    tabs().open("other", request("o1"));
    tabs().open("p", request("r1"));
    tabs().open("p", request("r2"));
    tabs().openView({ kind: "runner", projectId: "p" });
    tabs().openView({ kind: "invites" });
    tabs().openView({ kind: "members", workspaceId: "w" });
  });

  it("close of the active project tab falls back to the project's last tab", () => {
    tabs().activate("r2");
    tabs().close("r2");
    expect(keys()).toEqual(["other:o1", "p:r1", "p:runner:p", "*:invites", "*:members:w"]);
    expect(tabs().activeId).toBe("runner:p");
  });

  it("close of the active global tab falls back to the last global tab", () => {
    tabs().close("members:w");
    expect(tabs().activeGlobalId).toBe("invites");
    tabs().close("invites");
    expect(tabs().activeGlobalId).toBeNull();
  });

  it("close other tabs on a project tab closes the project's other tabs and every global tab", () => {
    tabs().closeOthers("r1");
    expect(keys()).toEqual(["other:o1", "p:r1"]);
    expect(active()).toEqual({ projectId: "p", activeId: "r1", activeGlobalId: null });
  });

  it("close other tabs on a global tab closes every tab of the shown project", () => {
    tabs().closeOthers("invites");
    expect(keys()).toEqual(["other:o1", "*:invites"]);
    expect(active()).toEqual({ projectId: "p", activeId: null, activeGlobalId: "invites" });
  });

  it("close all keeps only other projects' tabs", () => {
    tabs().closeAll();
    expect(keys()).toEqual(["other:o1"]);
    expect(active()).toEqual({ projectId: "p", activeId: null, activeGlobalId: null });
  });

  it("closeProject closes every tab of a project and keeps the active tab of the shown one", () => {
    tabs().activate("r1");
    tabs().closeProject("other");
    expect(keys()).toEqual(["p:r1", "p:r2", "p:runner:p", "*:invites", "*:members:w"]);
    expect(tabs().activeId).toBe("r1");
  });
});

describe("closeRequests and moveToProject", () => {
  beforeEach(() => {
    tabs().open("p", request("r1"));
    tabs().openView({ kind: "folderSettings", projectId: "p", folderId: "f1" });
    tabs().open("p", request("r2"));
  });

  it("closes request tabs and folder settings of the removed ids, keeping the active tab", () => {
    tabs().activate("r2");
    tabs().closeRequests(["r1", "f1"]);
    expect(keys()).toEqual(["p:r2"]);
    expect(tabs().activeId).toBe("r2");
  });

  it("falls back to the last tab when the active one was removed", () => {
    tabs().activate("r1");
    tabs().closeRequests(["r1"]);
    expect(tabs().activeId).toBe("r2");
  });

  it("moves tabs to another project; an active tab that moved away gives way to the last one left", () => {
    tabs().activate("r2");
    tabs().moveToProject(["r2", "f1"], "q");
    expect(keys()).toEqual(["p:r1", "q:folderSettings:f1", "q:r2"]);
    expect(tabs().activeId).toBe("r1");
  });
});

describe("drafts", () => {
  beforeEach(() => {
    tabs().open("p", request("r1", "Login"));
  });

  it("a rename changes draft and saved copy, so the tab stays clean", () => {
    tabs().rename("r1", "Sign in");
    expect(requestTab("r1").draft.name).toBe("Sign in");
    expect(isDirty(requestTab("r1"))).toBe(false);
  });

  it("markSaved makes the tab clean with the saved request", () => {
    tabs().updateDraft("r1", (d) => ({ ...d, url: "x" }));
    expect(isDirty(requestTab("r1"))).toBe(true);
    tabs().markSaved("r1", { ...requestTab("r1").draft });
    expect(isDirty(requestTab("r1"))).toBe(false);
  });

  it("markSaved keeps a draft edited while the save ran", () => {
    tabs().updateDraft("r1", (d) => ({ ...d, url: "saved" }));
    const sent = requestTab("r1").draft;
    tabs().updateDraft("r1", (d) => ({ ...d, url: "typed meanwhile" }));
    tabs().markSaved("r1", sent, sent);
    expect(requestTab("r1").saved.url).toBe("saved");
    expect(requestTab("r1").draft.url).toBe("typed meanwhile");
    expect(isDirty(requestTab("r1"))).toBe(true);
  });

  it.each([
    ["setSending", () => tabs().setSending("r1", true), { sending: true }],
    ["setSection", () => tabs().setSection("r1", "body"), { section: "body" }],
    ["setRun", () => tabs().setRun("r1", null), { run: null }],
  ])("%s sets its field", (_, act, fields) => {
    act();
    expect(requestTab("r1")).toMatchObject(fields);
  });
});

describe("syncSaved", () => {
  beforeEach(() => {
    tabs().open("other", request("o1"));
    tabs().open("p", request("clean"));
    tabs().open("p", request("dirty"));
    tabs().open("p", request("gone-clean"));
    tabs().open("p", request("gone-dirty"));
    tabs().updateDraft("dirty", (d) => ({ ...d, url: "edited" }));
    tabs().updateDraft("gone-dirty", (d) => ({ ...d, url: "edited" }));
  });

  it("takes the stored requests, keeps unsaved edits and closes only clean tabs of deleted requests", () => {
    tabs().activate("gone-clean");
    const stored = [
      request("clean", "clean", { method: "POST" }),
      request("dirty", "dirty", { method: "PUT", examples: [example("e1")] }),
    ];
    tabs().syncSaved("p", stored);
    expect(keys()).toEqual(["other:o1", "p:clean", "p:dirty", "p:gone-dirty"]);
    expect(requestTab("clean").draft.method).toBe("POST");
    expect(isDirty(requestTab("clean"))).toBe(false);
    // A dirty tab keeps the user's edits but takes the stored examples.
    expect(requestTab("dirty").draft).toMatchObject({ url: "edited", method: "GET", examples: [{ id: "e1" }] });
    expect(requestTab("dirty").saved.method).toBe("PUT");
    expect(requestTab("gone-dirty").draft.url).toBe("edited");
    expect(tabs().activeId).toBe("gone-dirty");
  });

  it("leaves other projects' tabs alone", () => {
    tabs().syncSaved("p", []);
    expect(keys()).toEqual(["other:o1", "p:dirty", "p:gone-dirty"]);
  });
});
