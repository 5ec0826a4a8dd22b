import { describe, expect, test } from "vitest";
import { moveItem } from "../../lib/tree";
import { folder, project, request, shape } from "../../test/fixtures";
import {
  buildNodes,
  type DropPosition,
  dropPosition,
  dropTarget,
  filterItems,
  moveWithinChoices,
  normaliseFilter,
  treeMove,
  visibleRows,
} from "./treeRules";

// p: r1, f1[r2, r3, f2[r4]], r5
const sample = project("p", [
  request("r1"),
  folder("f1", [request("r2"), request("r3"), folder("f2", [request("r4")])]),
  request("r5"),
]);

describe("dropPosition", () => {
  test.each([
    // offset, height, folder, want
    [0, 24, true, "before"],
    [5.99, 24, true, "before"],
    [6, 24, true, "inside"], // exactly a quarter
    [12, 24, true, "inside"],
    [18, 24, true, "inside"], // exactly three quarters
    [18.01, 24, true, "after"],
    [24, 24, true, "after"],
    [11.99, 24, false, "before"],
    [12, 24, false, "after"], // exactly half
    [0, 24, false, "before"],
    [5, 0, true, "inside"], // no height
    [5, -3, false, "after"],
    [Number.NaN, 24, true, "inside"],
    [Number.POSITIVE_INFINITY, 24, false, "after"],
  ] as const)("offset %s of %s (folder %s) is %s", (offset, height, isFolder, want) => {
    expect(dropPosition(offset, height, isFolder)).toBe(want);
  });
});

describe("dropTarget", () => {
  const cases: { name: string; dragged: string; over: string; at: DropPosition; want: ReturnType<typeof dropTarget>; tree?: string }[] = [
    // Refusals.
    { name: "a missing dragged item", dragged: "nope", over: "r1", at: "before", want: null },
    { name: "a missing row", dragged: "r1", over: "nope", at: "before", want: null },
    { name: "the item itself", dragged: "f1", over: "f1", at: "inside", want: null },
    { name: "a row inside the dragged folder", dragged: "f1", over: "r4", at: "after", want: null },
    { name: "its own subfolder", dragged: "f1", over: "f2", at: "inside", want: null },
    { name: "inside a request", dragged: "r1", over: "r5", at: "inside", want: null },
    { name: "inside the folder whose last child it is", dragged: "f2", over: "f1", at: "inside", want: null },
    { name: "below the row just above it", dragged: "r3", over: "r2", at: "after", want: null },
    { name: "above the row just below it", dragged: "r2", over: "r3", at: "before", want: null },
    { name: "above itself at the top", dragged: "r1", over: "f1", at: "before", want: null },
    // Accepted places.
    { name: "inside a folder: appended", dragged: "r1", over: "f2", at: "inside", want: { parentId: "f2" }, tree: "f1[r2,r3,f2[r4,r1]],r5" },
    { name: "inside its own parent, not last: to the end", dragged: "r2", over: "f1", at: "inside", want: { parentId: "f1" }, tree: "r1,f1[r3,f2[r4],r2],r5" },
    { name: "down in the same list", dragged: "r1", over: "r5", at: "after", want: { parentId: null, index: 2 }, tree: "f1[r2,r3,f2[r4]],r5,r1" },
    { name: "down in the same list, before", dragged: "r1", over: "r5", at: "before", want: { parentId: null, index: 1 }, tree: "f1[r2,r3,f2[r4]],r1,r5" },
    { name: "up in the same list", dragged: "r5", over: "r1", at: "before", want: { parentId: null, index: 0 }, tree: "r5,r1,f1[r2,r3,f2[r4]]" },
    { name: "out of a folder", dragged: "r4", over: "r1", at: "after", want: { parentId: null, index: 1 }, tree: "r1,r4,f1[r2,r3,f2[]],r5" },
    { name: "into another list", dragged: "r5", over: "r2", at: "before", want: { parentId: "f1", index: 0 }, tree: "r1,f1[r5,r2,r3,f2[r4]]" },
    { name: "a folder out of its parent", dragged: "f2", over: "f1", at: "before", want: { parentId: null, index: 1 }, tree: "r1,f2[r4],f1[r2,r3],r5" },
  ];
  test.each(cases)("$name", ({ dragged, over, at, want, tree }) => {
    const target = dropTarget(sample, dragged, over, at);
    expect(target).toEqual(want);
    if (target && tree) expect(shape(moveItem(sample, dragged, target.parentId, target.index).items)).toBe(tree);
  });
});

describe("treeMove", () => {
  const nodes = buildNodes(sample.items);
  const open = new Set(["f1", "f2"]);
  const closed = new Set(["f2"]);
  const cases: { key: string; from: string; expanded: Set<string>; want: ReturnType<typeof treeMove> }[] = [
    { key: "ArrowDown", from: "r1", expanded: open, want: { kind: "focus", id: "f1" } },
    { key: "ArrowDown", from: "f1", expanded: open, want: { kind: "focus", id: "r2" } },
    { key: "ArrowDown", from: "f1", expanded: closed, want: { kind: "focus", id: "r5" } },
    { key: "ArrowDown", from: "r5", expanded: open, want: { kind: "none" } },
    { key: "ArrowUp", from: "r1", expanded: open, want: { kind: "none" } },
    { key: "ArrowUp", from: "r5", expanded: open, want: { kind: "focus", id: "r4" } },
    { key: "Home", from: "r4", expanded: open, want: { kind: "focus", id: "r1" } },
    { key: "End", from: "r1", expanded: open, want: { kind: "focus", id: "r5" } },
    { key: "ArrowRight", from: "f1", expanded: closed, want: { kind: "expand", id: "f1" } },
    { key: "ArrowRight", from: "f1", expanded: open, want: { kind: "focus", id: "r2" } },
    { key: "ArrowRight", from: "r1", expanded: open, want: { kind: "none" } },
    { key: "ArrowLeft", from: "f2", expanded: open, want: { kind: "collapse", id: "f2" } },
    { key: "ArrowLeft", from: "r4", expanded: open, want: { kind: "focus", id: "f2" } },
    { key: "ArrowLeft", from: "f1", expanded: closed, want: { kind: "none" } },
    { key: "ArrowLeft", from: "r1", expanded: open, want: { kind: "none" } },
  ];
  test.each(cases)("$key from $from", ({ key, from, expanded, want }) => {
    expect(treeMove(visibleRows(nodes, expanded), from, key, expanded)).toEqual(want);
  });

  test("an empty folder does not take the focus inward", () => {
    const empty = buildNodes([folder("f", [])]);
    const expanded = new Set(["f"]);
    expect(treeMove(visibleRows(empty, expanded), "f", "ArrowRight", expanded)).toEqual({ kind: "none" });
  });
});

describe("visible rows", () => {
  test("list expanded folders' children depth first, with levels and set positions", () => {
    const rows = visibleRows(buildNodes(sample.items), new Set(["f1"]));
    expect(rows.map((row) => `${row.node.label}@${row.level}:${row.position}/${row.setSize}`)).toEqual([
      "GET r1@1:1/3",
      "f1@1:2/3",
      "GET r2@2:1/3",
      "GET r3@2:2/3",
      "f2@2:3/3",
      "GET r5@1:3/3",
    ]);
  });
});

describe("filterItems", () => {
  const tree = [
    folder("auth", [request("login", "Login"), request("logout", "Logout")], "Auth"),
    folder("users", [request("list", "List users"), folder("admin", [request("ban", "Ban login")], "Admin")], "Users"),
    request("health", "Health"),
  ];
  test.each([
    ["", "auth[login,logout],users[list,admin[ban]],health"],
    ["auth", "auth[login,logout]"], // a matching folder keeps all its content
    ["login", "auth[login],users[admin[ban]]"],
    ["  LIST ", "users[list]"], // trimmed, any case
    ["   ", "auth[login,logout],users[list,admin[ban]],health"],
    ["get", ""], // methods are not searched
  ])("%j keeps %s", (filter, want) => {
    expect(shape(filterItems(tree, normaliseFilter(filter)))).toBe(want);
  });
});

describe("moveWithinChoices", () => {
  test.each([
    ["r1", ["f1", "f1 / f2"]], // at the top: no root entry
    ["r4", ["p (root)", "f1"]], // not its current parent f2
    ["f2", ["p (root)"]], // not itself, not its parent
    ["f1", []], // nothing but the root, where it already is
  ])("%s may move to %j", (id, want) => {
    expect(moveWithinChoices(sample, id).map((choice) => choice.label)).toEqual(want);
  });
});
