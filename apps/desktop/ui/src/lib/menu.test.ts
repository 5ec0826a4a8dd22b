import { describe, expect, it } from "vitest";
import { deferred, settle, useFakeShell } from "../test/fakeShell";
import { popupMenu, setAppMenu } from "./menu";
import type { MenuId } from "./shell";

describe("popupMenu", () => {
  it("keeps one pop-up menu: the previous one is released when the next opens", async () => {
    const shell = useFakeShell();
    await popupMenu([{ type: "item", label: "A" }], { x: 10, y: 20 });
    await popupMenu([{ type: "item", label: "B" }]);
    expect(shell.popups).toEqual([{ id: 1, position: { x: 10, y: 20 } }, { id: 2 }]);
    expect(shell.released).toEqual([1]);
  });
});

describe("setAppMenu", () => {
  it("installs after the previous installation settled and releases the menu it replaced", async () => {
    const shell = useFakeShell();
    const gate = deferred<MenuId | null>();
    const install = shell.menu.setAsAppMenu;
    const order: string[] = [];
    shell.menu.setAsAppMenu = async (id) => {
      order.push(`install ${id}`);
      if (id === 1) await gate.promise;
      return install(id);
    };
    const first = setAppMenu([{ type: "item", label: "one" }]);
    const second = setAppMenu([{ type: "item", label: "two" }]);
    await settle();
    expect(order).toEqual(["install 1"]);
    gate.resolve(null);
    await Promise.all([first, second]);
    expect(order).toEqual(["install 1", "install 2"]);
    expect(shell.appMenu).toBe(2);
    expect(shell.released).toEqual([1]);
  });

  it("reports a failure to its own caller and goes on with the next installation", async () => {
    const shell = useFakeShell();
    const create = shell.menu.create;
    shell.menu.create = async () => {
      shell.menu.create = create;
      throw "menu refused";
    };
    const failed = setAppMenu([{ type: "separator" }]);
    await expect(failed).rejects.toBe("menu refused");
    await expect(setAppMenu([{ type: "separator" }])).resolves.toBeUndefined();
    expect(shell.appMenu).not.toBeNull();
  });
});
