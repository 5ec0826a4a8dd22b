import { beforeEach, describe, expect, it } from "vitest";
import { type FakeShell, useFakeShell } from "../../test/fakeShell";
import { request } from "../../test/fixtures";
import { initialTabData, useTabStore } from "../../stores/tabs";
import { closeAllTabsAsking, closeOtherTabsAsking, closeTabAsking, quitAsking } from "./tabClosing";

const keys = () => useTabStore.getState().tabs.map((tab) => tab.key);
const edit = (id: string) => useTabStore.getState().updateDraft(id, (d) => ({ ...d, url: "edited" }));

let shell: FakeShell;

beforeEach(() => {
  shell = useFakeShell();
  useTabStore.setState({ ...initialTabData });
  const tabs = useTabStore.getState();
  tabs.open("p", request("a"));
  tabs.open("p", request("b"));
  tabs.open("p", request("c"));
});

describe("closing a tab", () => {
  it("closes a clean tab without asking", async () => {
    await expect(closeTabAsking("a")).resolves.toBe(true);
    expect(keys()).toEqual(["b", "c"]);
    expect(shell.dialogs).toEqual([]);
  });

  it.each([
    ["Close tab", ["b", "c"]],
    ["Cancel", ["a", "b", "c"]],
  ])("asks first for a tab with unsaved changes; %s", async (answer, left) => {
    edit("a");
    shell.dialogAnswers = [answer];
    await closeTabAsking("a");
    expect(shell.dialogs.map((d) => d.options.title)).toEqual(["Close 1 tab with unsaved changes?"]);
    expect(shell.dialogs[0]!.text).toBe("Its unsaved changes are lost. You can’t undo this.");
    expect(keys()).toEqual(left);
  });
});

describe("closing several tabs", () => {
  it("close other tabs with two dirty ones asks for 2 tabs, and Cancel closes nothing", async () => {
    edit("b");
    edit("c");
    shell.dialogAnswers = ["Cancel"];
    await closeOtherTabsAsking("a");
    expect(shell.dialogs[0]!.options).toMatchObject({ title: "Close 2 tabs with unsaved changes?", okLabel: "Close tabs" });
    expect(keys()).toEqual(["a", "b", "c"]);
  });

  it("close other tabs ignores the kept tab's own changes", async () => {
    edit("a");
    await closeOtherTabsAsking("a");
    expect(shell.dialogs).toEqual([]);
    expect(keys()).toEqual(["a"]);
  });

  it("close all asks once and then closes", async () => {
    edit("a");
    await closeAllTabsAsking();
    expect(shell.dialogs).toHaveLength(1);
    expect(keys()).toEqual([]);
  });
});

describe("quitting", () => {
  it("closes the window at once without unsaved changes", async () => {
    await quitAsking();
    expect(shell.windowCalls).toEqual(["close"]);
  });

  it.each([
    ["Close tabs", ["close"]],
    ["Cancel", []],
  ])("asks about unsaved tabs of every project first; %s", async (answer, windowCalls) => {
    useTabStore.getState().open("q", request("q1"));
    edit("q1");
    edit("a");
    shell.dialogAnswers = [answer];
    await quitAsking();
    expect(shell.dialogs[0]!.options.title).toBe("Close 2 tabs with unsaved changes?");
    expect(shell.windowCalls).toEqual(windowCalls);
    expect(keys()).toHaveLength(4);
  });
});
