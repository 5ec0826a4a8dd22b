// Native menus from the page's item lists: one pop-up menu at a time, and the application menu,
// whose installations run strictly one after another.
import { type MenuId, type MenuItem, type Position, shell } from "./shell";

export type { MenuItem, Position, PredefinedItem } from "./shell";

let popupId: MenuId | null = null;

/**
 * Opens a pop-up menu at a point of the page, or at the pointer. The previous pop-up's menu is
 * released first, since only one exists at a time. The caller handles a failure.
 */
export async function popupMenu(items: MenuItem[], position?: Position): Promise<void> {
  const native = shell();
  const id = await native.menu.create(items);
  const previous = popupId;
  popupId = id;
  if (previous !== null) await native.menu.release(previous).catch(() => undefined);
  await native.menu.popup(id, position);
}

let installing: Promise<unknown> = Promise.resolve();

/**
 * Installs the items as the application menu and then releases the menu it replaced. Each call
 * waits for the previous one to settle (a failed one does not stop the next), so installations
 * never interleave; each reports its own outcome.
 */
export function setAppMenu(items: MenuItem[]): Promise<void> {
  const run = async () => {
    const native = shell();
    const id = await native.menu.create(items);
    let previous: MenuId | null;
    try {
      previous = await native.menu.setAsAppMenu(id);
    } catch (error) {
      await native.menu.release(id).catch(() => undefined);
      throw error;
    }
    // The new menu is in place; a menu that cannot be released only costs memory.
    if (previous !== null) await native.menu.release(previous).catch(() => undefined);
  };
  const result = installing.then(run, run);
  installing = result.catch(() => undefined);
  return result;
}
