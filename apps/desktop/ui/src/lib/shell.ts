// The one module that touches the window shell's bridge, `window.__qrv`, which the shell installs
// before any page script runs. Everything else reaches the native side through `commands.ts`
// (commands and events) or through `menu.ts` and `dialogs.ts` (native menus and dialogs).
//
// Rejections come in two forms and are passed through unchanged: a command's error object
// {code, message}, or a plain string when the shell refuses the call (an unknown command or shell
// operation, a missing or unreadable argument, an operation the page is not granted).

/** Names of the shell's standard menu items. */
export type PredefinedItem =
  | "About"
  | "Quit"
  | "Cut"
  | "Copy"
  | "Paste"
  | "SelectAll"
  | "Undo"
  | "Redo"
  | "Minimize"
  | "Maximize"
  | "Fullscreen"
  | "BringAllToFront";

/**
 * A native menu entry as the page describes it. `run` stays in the page: the bridge keeps it
 * while the menu exists and calls it when the entry is chosen.
 */
export type MenuItem =
  | { type: "item"; label: string; run?: () => void; accelerator?: string; enabled?: boolean }
  | { type: "check"; label: string; checked: boolean; run?: () => void; accelerator?: string }
  | { type: "submenu"; label: string; items: MenuItem[] }
  | { type: "separator" }
  | { type: "predefined"; item: PredefinedItem };

/** A native menu made by `menu.create`, valid until released. */
export type MenuId = number;

/** A point in CSS pixels of the window's page. */
export interface Position {
  x: number;
  y: number;
}

export interface MessageOptions {
  title?: string;
  kind?: "info" | "warning";
  /** Label of the one button, or of the OK button when `cancelLabel` is given too. */
  okLabel?: string;
  cancelLabel?: string;
  /** Buttons "Yes" and "No" instead of OK and Cancel. */
  yesNo?: boolean;
}

export type WindowTheme = "light" | "dark" | null;

export interface Shell {
  /** Calls a native command with one argument object. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a native event; resolves, once registered, with the function that ends it. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  menu: {
    create(items: MenuItem[]): Promise<MenuId>;
    /** Pops the menu up at a point of the page, or at the pointer when none is given. */
    popup(id: MenuId, position?: Position): Promise<void>;
    /** Installs the menu as the window's menu bar; answers the menu it replaced, or null. */
    setAsAppMenu(id: MenuId): Promise<MenuId | null>;
    release(id: MenuId): Promise<void>;
  };
  dialog: {
    /** A modal message box; answers the label of the button chosen. */
    message(text: string, options: MessageOptions): Promise<string>;
    /** A file chooser for one existing file; answers its path, or null when cancelled. */
    open(options?: { title?: string }): Promise<string | null>;
  };
  window: {
    close(): Promise<void>;
    minimize(): Promise<void>;
    toggleMaximize(): Promise<void>;
    startDragging(): Promise<void>;
    /** The window frame's theme; null follows the desktop. */
    setTheme(theme: WindowTheme): Promise<void>;
  };
}

/**
 * Attribute that marks an element as a window drag region: a primary-button press on the
 * element itself (not on a control inside it) moves the window. The bridge acts on it.
 */
export const dragRegion = { "data-qrv-drag-region": "" } as const;

const missingBridge = "The window shell’s bridge is not available.";

// Used when the page runs outside the application window (a plain browser during development):
// every call is refused the way the shell refuses one, so screens show it like any other error.
const detached: Shell = {
  invoke: () => Promise.reject(missingBridge),
  listen: () => Promise.reject(missingBridge),
  menu: {
    create: () => Promise.reject(missingBridge),
    popup: () => Promise.reject(missingBridge),
    setAsAppMenu: () => Promise.reject(missingBridge),
    release: () => Promise.reject(missingBridge),
  },
  dialog: {
    message: () => Promise.reject(missingBridge),
    open: () => Promise.reject(missingBridge),
  },
  window: {
    close: () => Promise.reject(missingBridge),
    minimize: () => Promise.reject(missingBridge),
    toggleMaximize: () => Promise.reject(missingBridge),
    startDragging: () => Promise.reject(missingBridge),
    setTheme: () => Promise.reject(missingBridge),
  },
};

interface Bridge {
  invoke(name: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  menu: {
    create(items: MenuItem[]): Promise<number>;
    popup(id: number, position?: Position): Promise<unknown>;
    setAsAppMenu(id: number): Promise<number | null>;
    release(id: number): Promise<unknown>;
  };
  dialog: {
    message(text: string, options: MessageOptions): Promise<string>;
    open(options: { title?: string }): Promise<string | null>;
  };
  window: {
    close(): Promise<unknown>;
    minimize(): Promise<unknown>;
    toggleMaximize(): Promise<unknown>;
    startDragging(): Promise<unknown>;
    setTheme(theme: WindowTheme): Promise<unknown>;
  };
}

function fromBridge(bridge: Bridge): Shell {
  const done = () => undefined;
  return {
    invoke: (command, args) => bridge.invoke(command, args),
    listen: (event, handler) => bridge.listen(event, handler),
    menu: {
      create: (items) => bridge.menu.create(items),
      popup: (id, position) => bridge.menu.popup(id, position).then(done),
      setAsAppMenu: (id) => bridge.menu.setAsAppMenu(id).then((previous) => previous ?? null),
      release: (id) => bridge.menu.release(id).then(done),
    },
    dialog: {
      message: (text, options) => bridge.dialog.message(text, options),
      open: (options) => bridge.dialog.open(options ?? {}).then((path) => path ?? null),
    },
    window: {
      close: () => bridge.window.close().then(done),
      minimize: () => bridge.window.minimize().then(done),
      toggleMaximize: () => bridge.window.toggleMaximize().then(done),
      startDragging: () => bridge.window.startDragging().then(done),
      setTheme: (theme) => bridge.window.setTheme(theme).then(done),
    },
  };
}

let current: Shell | undefined;

/** The window shell, or a refusing stand-in when the page runs outside the window. */
export function shell(): Shell {
  if (!current) {
    const bridge = (globalThis as { __qrv?: Bridge }).__qrv;
    current = bridge ? fromBridge(bridge) : detached;
  }
  return current;
}

/** Replaces the shell (tests use a fake); undefined goes back to the real bridge. */
export function installShell(replacement: Shell | undefined): void {
  current = replacement;
}
