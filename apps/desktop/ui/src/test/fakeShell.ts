// A stand-in for the window shell: commands answered by handlers, menus and dialogs recorded.
import type { MenuId, MenuItem, MessageOptions, Position, Shell, WindowTheme } from "../lib/shell";
import { installShell } from "../lib/shell";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export interface DialogCall {
  text: string;
  options: MessageOptions;
}

/** Rejects the way a failing command does. */
export function commandError(code: string, message: string): never {
  throw { code, message };
}

export class FakeShell implements Shell {
  handlers: Record<string, Handler> = {};
  calls: Call[] = [];
  listeners = new Map<string, Set<(payload: unknown) => void>>();
  menus = new Map<MenuId, MenuItem[]>();
  released: MenuId[] = [];
  appMenu: MenuId | null = null;
  popups: { id: MenuId; position?: Position }[] = [];
  dialogs: DialogCall[] = [];
  /** Labels the next dialogs answer, in order; a dialog with none left answers its OK label. */
  dialogAnswers: string[] = [];
  windowCalls: string[] = [];
  private nextMenu = 1;

  constructor(handlers: Record<string, Handler> = {}) {
    this.handlers = handlers;
  }

  on(command: string, handler: Handler): this {
    this.handlers[command] = handler;
    return this;
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const handler = this.handlers[command];
    if (!handler) throw `unknown command "${command}"`;
    return handler(args);
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  emit(event: string, payload?: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  menu = {
    create: async (items: MenuItem[]): Promise<MenuId> => {
      const id = this.nextMenu++;
      this.menus.set(id, items);
      return id;
    },
    popup: async (id: MenuId, position?: Position): Promise<void> => {
      this.popups.push(position ? { id, position } : { id });
    },
    setAsAppMenu: async (id: MenuId): Promise<MenuId | null> => {
      const previous = this.appMenu;
      this.appMenu = id;
      return previous;
    },
    release: async (id: MenuId): Promise<void> => {
      this.released.push(id);
      this.menus.delete(id);
    },
  };

  dialog = {
    message: async (text: string, options: MessageOptions): Promise<string> => {
      this.dialogs.push({ text, options });
      const answer = this.dialogAnswers.shift();
      if (answer !== undefined) return answer;
      return options.yesNo ? "Yes" : (options.okLabel ?? "Ok");
    },
    open: async (): Promise<string | null> => null,
  };

  window = {
    close: async () => void this.windowCalls.push("close"),
    minimize: async () => void this.windowCalls.push("minimize"),
    toggleMaximize: async () => void this.windowCalls.push("toggleMaximize"),
    startDragging: async () => void this.windowCalls.push("startDragging"),
    setTheme: async (theme: WindowTheme) => void this.windowCalls.push(`setTheme:${theme}`),
  };

  /** The installed application menu's items. */
  installedMenu(): MenuItem[] | undefined {
    return this.appMenu === null ? undefined : this.menus.get(this.appMenu);
  }
}

export function useFakeShell(handlers: Record<string, Handler> = {}): FakeShell {
  const fake = new FakeShell(handlers);
  installShell(fake);
  return fake;
}

/** Lets every pending promise callback run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}

/** A promise with its resolve and reject exposed, for answers that arrive when a test says so. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
