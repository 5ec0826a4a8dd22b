import { afterEach, describe, expect, it } from "vitest";
import { BrokenStorage, installStorage, useMemoryStorage } from "../test/memoryStorage";
import { readLayoutData, useLayoutStore } from "./layout";
import { readThemePreference } from "./theme";

afterEach(() => {
  installStorage(undefined);
});

describe("stored preferences", () => {
  it.each([
    ["quorvane.theme", "light", () => readThemePreference(), "light"],
    ["quorvane.theme", "system", () => readThemePreference(), "system"],
    ["quorvane.theme", "blue", () => readThemePreference(), "dark"],
    ["quorvane.layout", "side", () => readLayoutData().layout, "side"],
    ["quorvane.layout", "grid", () => readLayoutData().layout, "stacked"],
    ["quorvane.indent", "2", () => readLayoutData().indent, 2],
    ["quorvane.indent", "3", () => readLayoutData().indent, 4],
    ["quorvane.codePanel", "closed", () => readLayoutData().codePanelOpen, false],
    ["quorvane.codePanel", "shut", () => readLayoutData().codePanelOpen, true],
  ])("%s = %s", (key, value, read, expected) => {
    useMemoryStorage().setItem(key, value);
    expect(read()).toBe(expected);
  });

  it.each([
    ["missing", undefined],
    ["throwing on every call", new BrokenStorage()],
  ])("storage that is %s gives the defaults and swallows writes", (_, storage) => {
    installStorage(storage);
    expect(readThemePreference()).toBe("dark");
    expect(readLayoutData()).toEqual({ layout: "stacked", indent: 4, sidebarCollapsed: false, codePanelOpen: true });
    expect(() => useLayoutStore.getState().setIndent(2)).not.toThrow();
    expect(useLayoutStore.getState().indent).toBe(2);
  });

  it("writes each preference when it changes", () => {
    const storage = useMemoryStorage();
    const layout = useLayoutStore.getState();
    layout.setLayout("side");
    layout.setIndent(2);
    layout.setCodePanelOpen(false);
    layout.toggleSidebar();
    expect([storage.getItem("quorvane.layout"), storage.getItem("quorvane.indent"), storage.getItem("quorvane.codePanel")]).toEqual([
      "side",
      "2",
      "closed",
    ]);
    expect(useLayoutStore.getState().sidebarCollapsed).toBe(true);
    expect(storage.length).toBe(3);
  });
});
