// The native application menu, built from the page's state of the moment.
import type { MenuItem } from "../../lib/menu";
import type { Workspace } from "../../lib/model";
import type { Platform } from "../../lib/platform";
import { type MoveTarget, moveTargetItems } from "../../stores/access";
import type { Indent, Layout } from "../../stores/layout";
import type { ThemePreference } from "../../stores/theme";

export interface AppMenuActions {
  checkForUpdates(): void;
  openLegalNotice(): void;
  openPrivacy(): void;
  openSettings(): void;
  newRequest(): void;
  newProject(): void;
  importProject(): void;
  exportProject(): void;
  shareProject(): void;
  moveProject(workspaceId: string | null): void;
  save(): void;
  closeTab(): void;
  setTheme(preference: ThemePreference): void;
  setLayout(layout: Layout): void;
  setIndent(indent: Indent): void;
  toggleSidebar(): void;
  send(): void;
  quit(): void;
  minimize(): void;
  toggleMaximize(): void;
  signIn(): void;
  signOut(): void;
  openInvites(): void;
  openMembers(workspaceId: string): void;
  newWorkspace(): void;
  syncNow(): void;
}

export interface AppMenuFlags {
  theme: ThemePreference;
  layout: Layout;
  indent: Indent;
  hasProject: boolean;
  hasRequestTab: boolean;
  hasSavableTab: boolean;
  platform: Platform;
  signedIn: boolean;
  canShare: boolean;
  moveTargets: MoveTarget[];
  isAdmin: boolean;
  workspaces: Workspace[];
  /** The current project is not read-only. */
  canSave: boolean;
}

const separator: MenuItem = { type: "separator" };

function item(label: string, run: () => void, accelerator?: string, enabled?: boolean): MenuItem {
  return {
    type: "item",
    label,
    run,
    ...(accelerator !== undefined ? { accelerator } : {}),
    ...(enabled !== undefined ? { enabled } : {}),
  };
}

function check(label: string, checked: boolean, run: () => void): MenuItem {
  return { type: "check", label, checked, run };
}

export function buildAppMenu(actions: AppMenuActions, flags: AppMenuFlags): MenuItem[] {
  const linux = flags.platform === "linux";
  const mac = flags.platform === "mac";

  const app: MenuItem[] = [
    { type: "predefined", item: "About" },
    item("Check for Updates…", actions.checkForUpdates),
    separator,
    item("Impressum", actions.openLegalNotice),
    item("Datenschutz", actions.openPrivacy),
    separator,
    item("Settings…", actions.openSettings, "CmdOrCtrl+Comma", flags.hasProject),
    separator,
    linux ? item("Quit Quorvane", actions.quit, "CmdOrCtrl+Q") : { type: "predefined", item: "Quit" },
  ];

  const moveItems = moveTargetItems(flags.moveTargets, actions.moveProject);
  const file: MenuItem[] = [
    item("New request", actions.newRequest, "CmdOrCtrl+N", flags.hasProject && flags.canSave),
    item("New project", actions.newProject, "CmdOrCtrl+Shift+N"),
    separator,
    item("Import…", actions.importProject, "CmdOrCtrl+O"),
    item("Export…", actions.exportProject, "CmdOrCtrl+Shift+E", flags.hasProject),
    item("Share Project…", actions.shareProject, undefined, flags.canShare),
    ...(moveItems.length > 0 ? [{ type: "submenu", label: "Move Project To", items: moveItems } as const] : []),
    separator,
    item("Save", actions.save, "CmdOrCtrl+S", flags.hasSavableTab && flags.canSave),
    separator,
    item("Close tab", actions.closeTab, "CmdOrCtrl+W"),
  ];

  const clipboard: MenuItem[] = [
    { type: "predefined", item: "Cut" },
    { type: "predefined", item: "Copy" },
    { type: "predefined", item: "Paste" },
    { type: "predefined", item: "SelectAll" },
  ];
  const edit: MenuItem[] = linux
    ? clipboard
    : [{ type: "predefined", item: "Undo" }, { type: "predefined", item: "Redo" }, separator, ...clipboard];

  const view: MenuItem[] = [
    {
      type: "submenu",
      label: "Theme",
      items: [
        check("System", flags.theme === "system", () => actions.setTheme("system")),
        check("Light", flags.theme === "light", () => actions.setTheme("light")),
        check("Dark", flags.theme === "dark", () => actions.setTheme("dark")),
      ],
    },
    {
      type: "submenu",
      label: "Layout",
      items: [
        check("Stacked", flags.layout === "stacked", () => actions.setLayout("stacked")),
        check("Side by side", flags.layout === "side", () => actions.setLayout("side")),
      ],
    },
    {
      type: "submenu",
      label: "Indentation",
      items: [
        check("2 spaces", flags.indent === 2, () => actions.setIndent(2)),
        check("4 spaces", flags.indent === 4, () => actions.setIndent(4)),
      ],
    },
    separator,
    item("Toggle sidebar", actions.toggleSidebar, "CmdOrCtrl+Backslash"),
  ];

  const request: MenuItem[] = [item("Send", actions.send, "CmdOrCtrl+Enter", flags.hasRequestTab)];

  const members: MenuItem[] =
    flags.signedIn && flags.workspaces.length > 0
      ? flags.workspaces.map((workspace) => item(workspace.name, () => actions.openMembers(workspace.id)))
      : [{ type: "item", label: "No workspaces", enabled: false }];
  const account: MenuItem[] = [
    item("Sign In…", actions.signIn, undefined, !flags.signedIn),
    item("Sign Out", actions.signOut, undefined, flags.signedIn),
    separator,
    item("Invites…", actions.openInvites, undefined, flags.isAdmin),
    { type: "submenu", label: "Workspace Members", items: members },
    item("New Workspace…", actions.newWorkspace, undefined, flags.signedIn),
    item("Sync Now", actions.syncNow, undefined, flags.signedIn),
  ];

  let windowItems: MenuItem[];
  if (mac) {
    windowItems = [
      { type: "predefined", item: "Minimize" },
      { type: "predefined", item: "Maximize" },
      { type: "predefined", item: "Fullscreen" },
      separator,
      { type: "predefined", item: "BringAllToFront" },
    ];
  } else if (linux) {
    windowItems = [item("Minimize", actions.minimize, "CmdOrCtrl+M"), item("Maximize", actions.toggleMaximize)];
  } else {
    windowItems = [
      { type: "predefined", item: "Minimize" },
      { type: "predefined", item: "Maximize" },
    ];
  }

  return [
    { type: "submenu", label: "Quorvane", items: app },
    { type: "submenu", label: "File", items: file },
    { type: "submenu", label: "Edit", items: edit },
    { type: "submenu", label: "View", items: view },
    { type: "submenu", label: "Request", items: request },
    { type: "submenu", label: "Account", items: account },
    { type: "submenu", label: "Window", items: windowItems },
  ];
}
