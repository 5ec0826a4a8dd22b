import { describe, expect, test } from "vitest";
import type { MenuItem } from "../../lib/menu";
import { folder, project, request } from "../../test/fixtures";
import { itemMenu, moveToMenu } from "./itemMenu";
import { moveIntoChoices, moveWithinChoices } from "./treeRules";

const noop = () => undefined;
const actions = { open: noop, settings: noop, newRequest: noop, newFolder: noop, rename: noop, duplicate: noop, remove: noop };
const moveTo: MenuItem[] = [{ type: "item", label: "p (root)" }];
const moveProject: MenuItem[] = [{ type: "item", label: "Team" }];

/** A menu as text: labels with their accelerator, "-" for separators. */
function labels(items: MenuItem[]): string[] {
  return items.map((item) => {
    if (item.type === "separator") return "-";
    if (item.type === "submenu") return `${item.label} ▸ [${labels(item.items).join(", ")}]`;
    if (item.type === "item") return item.accelerator ? `${item.label} (${item.accelerator})` : item.label;
    return item.type;
  });
}

describe("itemMenu", () => {
  test.each([
    ["request", false, moveTo, moveProject, ["Open", "Rename (F2)", "Duplicate", "Move to ▸ [p (root)]", "Move Project To ▸ [Team]", "-", "Delete"]],
    ["request", false, [], [], ["Open", "Rename (F2)", "Duplicate", "-", "Delete"]],
    ["request", true, moveTo, moveProject, ["Open"]],
    ["folder", false, moveTo, [], ["New request", "New folder", "-", "Settings", "Rename (F2)", "Move to ▸ [p (root)]", "-", "Delete"]],
    ["folder", true, moveTo, moveProject, ["Settings"]],
  ] as const)("a %s row (read-only %s)", (kind, readOnly, moves, projectMoves, want) => {
    const item = kind === "request" ? request("r") : folder("f");
    expect(labels(itemMenu(item, readOnly, actions, [...moves], [...projectMoves]))).toEqual(want);
  });
});

describe("moveToMenu", () => {
  const source = project("p", [folder("f1", [request("r1")], "Auth"), request("r2")], "Shop");
  const other = (id: string, name: string) => project(id, [folder(`${id}-f`, [], "Inbox")], name);

  test("this project's places, a separator, then one submenu per group in the order of its first project", () => {
    const menu = moveToMenu(
      moveWithinChoices(source, "r1"),
      [
        { group: "Local", project: other("a", "Alpha") },
        { group: "Team", project: other("b", "Beta") },
        { group: "Local", project: other("c", "Gamma") },
      ],
      moveIntoChoices,
      noop,
      noop,
    );
    expect(labels(menu)).toEqual([
      "Shop (root)",
      "-",
      "Local ▸ [Alpha ▸ [Alpha (root), Inbox], Gamma ▸ [Gamma (root), Inbox]]",
      "Team ▸ [Beta ▸ [Beta (root), Inbox]]",
    ]);
  });

  test("no separator when one part is empty", () => {
    expect(labels(moveToMenu([], [{ group: "Local", project: other("a", "Alpha") }], moveIntoChoices, noop, noop))).toEqual([
      "Local ▸ [Alpha ▸ [Alpha (root), Inbox]]",
    ]);
    expect(labels(moveToMenu(moveWithinChoices(source, "r2"), [], moveIntoChoices, noop, noop))).toEqual(["Auth"]);
  });

  test("choosing an entry moves there", () => {
    const chosen: string[] = [];
    const menu = moveToMenu(
      moveWithinChoices(source, "r1"),
      [{ group: "Local", project: other("a", "Alpha") }],
      moveIntoChoices,
      (parentId) => chosen.push(`within:${parentId}`),
      (projectId, parentId) => chosen.push(`into:${projectId}:${parentId}`),
    );
    const run = (item: MenuItem | undefined) => item?.type === "item" && item.run?.();
    run(menu[0]);
    const group = menu[2];
    const alpha = group?.type === "submenu" ? group.items[0] : undefined;
    if (alpha?.type === "submenu") alpha.items.forEach(run);
    expect(chosen).toEqual(["within:null", "into:a:null", "into:a:a-f"]);
  });
});
