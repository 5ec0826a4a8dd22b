import { describe, expect, it } from "vitest";
import type { MenuItem } from "../../lib/menu";
import { type AppMenuActions, type AppMenuFlags, buildAppMenu } from "./appMenu";

const flags: AppMenuFlags = {
  theme: "dark",
  layout: "stacked",
  indent: 4,
  hasProject: true,
  hasRequestTab: true,
  hasSavableTab: true,
  platform: "linux",
  signedIn: false,
  canShare: false,
  moveTargets: [],
  isAdmin: false,
  workspaces: [],
  canSave: true,
};

function recorder() {
  const calls: string[] = [];
  const actions = new Proxy({} as AppMenuActions, {
    get: (_, name) => (arg?: unknown) => calls.push(arg === undefined ? String(name) : `${String(name)}:${String(arg)}`),
  });
  return { actions, calls };
}

/** A menu as text lines: "label [accelerator] (disabled) ✓", "-", "<Predefined>", submenus as "label ›". */
function describe_(items: MenuItem[]): string[] {
  return items.map((item) => {
    switch (item.type) {
      case "separator":
        return "-";
      case "predefined":
        return `<${item.item}>`;
      case "submenu":
        return `${item.label} ›`;
      case "check":
        return `${item.label}${item.checked ? " ✓" : ""}`;
      case "item":
        return `${item.label}${item.accelerator ? ` [${item.accelerator}]` : ""}${item.enabled === false ? " (disabled)" : ""}`;
    }
  });
}

function submenu(items: MenuItem[], ...path: string[]): MenuItem[] {
  let list = items;
  for (const label of path) {
    const found = list.find((item) => item.type === "submenu" && item.label === label);
    if (!found || found.type !== "submenu") throw new Error(`no submenu ${label}`);
    list = found.items;
  }
  return list;
}

const menu = (changes: Partial<AppMenuFlags> = {}) => buildAppMenu(recorder().actions, { ...flags, ...changes });

describe("application menu", () => {
  it("has the seven menus in order", () => {
    expect(describe_(menu())).toEqual(["Quorvane ›", "File ›", "Edit ›", "View ›", "Request ›", "Account ›", "Window ›"]);
  });

  it("on Linux ends the Quorvane menu with Quit Quorvane and has its own window items", () => {
    expect(describe_(submenu(menu(), "Quorvane"))).toEqual([
      "<About>",
      "Check for Updates…",
      "-",
      "Impressum",
      "Datenschutz",
      "-",
      "Settings… [CmdOrCtrl+Comma]",
      "-",
      "Quit Quorvane [CmdOrCtrl+Q]",
    ]);
    expect(describe_(submenu(menu(), "Window"))).toEqual(["Minimize [CmdOrCtrl+M]", "Maximize"]);
    expect(describe_(submenu(menu(), "Edit"))).toEqual(["<Cut>", "<Copy>", "<Paste>", "<SelectAll>"]);
  });

  it.each([
    ["mac", ["<Minimize>", "<Maximize>", "<Fullscreen>", "-", "<BringAllToFront>"], "<Quit>"],
    ["windows", ["<Minimize>", "<Maximize>"], "<Quit>"],
  ] as const)("on %s uses the standard window items and Quit", (platform, windowItems, quit) => {
    const items = menu({ platform });
    expect(describe_(submenu(items, "Window"))).toEqual(windowItems);
    expect(describe_(submenu(items, "Quorvane")).at(-1)).toBe(quit);
    expect(describe_(submenu(items, "Edit")).slice(0, 3)).toEqual(["<Undo>", "<Redo>", "-"]);
  });

  it("lists the File menu with its accelerators", () => {
    expect(describe_(submenu(menu(), "File"))).toEqual([
      "New request [CmdOrCtrl+N]",
      "New project [CmdOrCtrl+Shift+N]",
      "-",
      "Import… [CmdOrCtrl+O]",
      "Export… [CmdOrCtrl+Shift+E]",
      "Share Project… (disabled)",
      "-",
      "Save [CmdOrCtrl+S]",
      "-",
      "Close tab [CmdOrCtrl+W]",
    ]);
  });

  it.each([
    ["no project", { hasProject: false }, ["New request", "Export…"], ["Settings…"]],
    ["a read-only project", { canSave: false }, ["New request", "Save"], []],
    ["no savable tab", { hasSavableTab: false }, ["Save"], []],
  ])("with %s disables what needs it", (_, changes, fileDisabled, appDisabled) => {
    const items = menu(changes);
    const disabled = (list: MenuItem[]) =>
      list.filter((item) => item.type === "item" && item.enabled === false).map((item) => (item.type === "item" ? item.label : ""));
    expect(disabled(submenu(items, "File")).sort()).toEqual([...fileDisabled, "Share Project…"].sort());
    expect(disabled(submenu(items, "Quorvane"))).toEqual(appDisabled);
  });

  it("offers the move targets as a submenu only when there are any", () => {
    const items = menu({ moveTargets: [{ workspaceId: null, label: "Local (this computer only)" }, { workspaceId: "w", label: "Team" }] });
    expect(describe_(submenu(items, "File", "Move Project To"))).toEqual(["Local (this computer only)", "-", "Team"]);
  });

  it("checks the stored theme, layout and indentation", () => {
    const items = menu({ theme: "dark", layout: "side", indent: 2 });
    expect(describe_(submenu(items, "View", "Theme"))).toEqual(["System", "Light", "Dark ✓"]);
    expect(describe_(submenu(items, "View", "Layout"))).toEqual(["Stacked", "Side by side ✓"]);
    expect(describe_(submenu(items, "View", "Indentation"))).toEqual(["2 spaces ✓", "4 spaces"]);
  });

  it.each([
    ["signed out", { signedIn: false, workspaces: [{ id: "w", name: "Team", role: "owner", createdAt: "" }] }, ["No workspaces (disabled)"]],
    ["signed in without workspaces", { signedIn: true }, ["No workspaces (disabled)"]],
    ["signed in", { signedIn: true, workspaces: [{ id: "w", name: "Team", role: "owner", createdAt: "" }] }, ["Team"]],
  ] as const)("Workspace Members when %s", (_, changes, expected) => {
    expect(describe_(submenu(menu(changes as Partial<AppMenuFlags>), "Account", "Workspace Members"))).toEqual(expected);
  });

  it("enables the account entries by sign-in state", () => {
    expect(describe_(submenu(menu({ signedIn: true, isAdmin: true }), "Account"))).toEqual([
      "Sign In… (disabled)",
      "Sign Out",
      "-",
      "Invites…",
      "Workspace Members ›",
      "New Workspace…",
      "Sync Now",
    ]);
    expect(describe_(submenu(menu(), "Account"))).toEqual([
      "Sign In…",
      "Sign Out (disabled)",
      "-",
      "Invites… (disabled)",
      "Workspace Members ›",
      "New Workspace… (disabled)",
      "Sync Now (disabled)",
    ]);
  });

  it("runs the matching action for each entry", () => {
    const { actions, calls } = recorder();
    const items = buildAppMenu(actions, {
      ...flags,
      signedIn: true,
      workspaces: [{ id: "w1", name: "Team", role: "owner", createdAt: "" }],
      moveTargets: [{ workspaceId: "w2", label: "Ops" }],
    });
    const run = (...path: string[]) => {
      const label = path.pop()!;
      const entry = submenu(items, ...path).find((item) => "label" in item && item.label === label);
      if (entry && (entry.type === "item" || entry.type === "check")) entry.run?.();
    };
    run("View", "Theme", "Light");
    run("View", "Indentation", "2 spaces");
    run("File", "Move Project To", "Ops");
    run("Account", "Workspace Members", "Team");
    run("Quorvane", "Quit Quorvane");
    run("Request", "Send");
    expect(calls).toEqual(["setTheme:light", "setIndent:2", "moveProject:w2", "openMembers:w1", "quit", "send"]);
  });
});
