import { describe, expect, it } from "vitest";
import { example, folder, project, request, shape } from "../test/fixtures";
import type { Project } from "./model";
import {
  duplicateRequest,
  findItem,
  folderPaths,
  insertAfter,
  insertItem,
  moveBetweenProjects,
  moveItem,
  newFolder,
  newRequest,
  parentIdOf,
  removeExample,
  removeItem,
  renameItem,
  replaceItem,
  updateFolder,
} from "./tree";

// a
// f1
//   r1
//   f2
//     r2
//   r3
// r4
const sample = (): Project =>
  project("p", [request("a"), folder("f1", [request("r1"), folder("f2", [request("r2")]), request("r3")]), request("r4")]);

describe("new items", () => {
  it("builds a request with its keys in the stored order", () => {
    const item = newRequest("Login");
    expect(Object.keys(item)).toEqual([
      "type",
      "id",
      "name",
      "description",
      "method",
      "url",
      "headers",
      "body",
      "auth",
      "scripts",
      "examples",
      "tlsVerification",
    ]);
    expect(item).toMatchObject({
      type: "request",
      name: "Login",
      method: "GET",
      url: "",
      body: { mode: "none" },
      auth: { type: "inherit" },
      scripts: { preRequest: "", test: "" },
      tlsVerification: "inherit",
    });
  });

  it("builds a folder with its keys in the stored order", () => {
    const item = newFolder("Auth");
    expect(Object.keys(item)).toEqual(["type", "id", "name", "description", "auth", "scripts", "items"]);
    expect(item.items).toEqual([]);
  });

  it("duplicates a request with new ids for it and its examples, leaving the original alone", () => {
    const original = request("r", "Login", { examples: [example("e1"), example("e2")] });
    const copy = duplicateRequest(original);
    expect(copy.name).toBe("Login Copy");
    expect(copy.id).not.toBe("r");
    expect(copy.examples.map((e) => e.id)).not.toContain("e1");
    expect(new Set(copy.examples.map((e) => e.id)).size).toBe(2);
    expect(copy.examples.map((e) => e.name)).toEqual(["e1", "e2"]);
    expect(original.examples[0]!.id).toBe("e1");
    copy.examples[0]!.request.name = "changed";
    expect(original.examples[0]!.request.name).toBe("e1-req");
  });
});

describe("lookups", () => {
  it.each([
    ["a", "a"],
    ["r2", "r2"],
    ["f2", "f2"],
    ["missing", undefined],
  ])("findItem %s", (id, found) => {
    expect(findItem(sample(), id)?.id).toBe(found);
  });

  it("findItem also searches a plain item list", () => {
    expect(findItem(sample().items, "r3")?.id).toBe("r3");
  });

  it.each([
    ["a", null],
    ["r1", "f1"],
    ["r2", "f2"],
    ["f2", "f1"],
    ["missing", undefined],
  ])("parentIdOf %s is %s", (id, parent) => {
    expect(parentIdOf(sample(), id)).toBe(parent);
  });

  it("lists folder paths depth first", () => {
    const p = project("p", [folder("f1", [folder("f2", [], "Inner")], "Outer"), folder("f3", [], "Other")]);
    expect(folderPaths(p)).toEqual([
      { id: "f1", path: "Outer" },
      { id: "f2", path: "Outer / Inner" },
      { id: "f3", path: "Other" },
    ]);
  });
});

describe("insertItem", () => {
  it.each([
    ["appends at the top", null, undefined, "a,f1[r1,f2[r2],r3],r4,n"],
    ["at an index at the top", null, 1, "a,n,f1[r1,f2[r2],r3],r4"],
    ["into a folder", "f2", undefined, "a,f1[r1,f2[r2,n],r3],r4"],
    ["clamps a negative index", "f1", -5, "a,f1[n,r1,f2[r2],r3],r4"],
    ["clamps a large index", "f1", 99, "a,f1[r1,f2[r2],r3,n],r4"],
  ])("%s", (_, parent, index, expected) => {
    expect(shape(insertItem(sample(), parent, request("n"), index).items)).toBe(expected);
  });

  it.each([
    ["a request", "r1"],
    ["nothing", "missing"],
  ])("leaves the document unchanged when the parent names %s", (_, parent) => {
    const doc = sample();
    expect(insertItem(doc, parent, request("n"))).toBe(doc);
  });

  it("does not change its input", () => {
    const doc = sample();
    const before = JSON.stringify(doc);
    insertItem(doc, "f2", request("n"));
    expect(JSON.stringify(doc)).toBe(before);
  });
});

describe("insertAfter", () => {
  it.each([
    ["a", "a,n,f1[r1,f2[r2],r3],r4"],
    ["r2", "a,f1[r1,f2[r2,n],r3],r4"],
    ["r3", "a,f1[r1,f2[r2],r3,n],r4"],
  ])("after %s", (sibling, expected) => {
    expect(shape(insertAfter(sample(), sibling, request("n")).items)).toBe(expected);
  });

  it("is unchanged when the sibling is missing", () => {
    const doc = sample();
    expect(insertAfter(doc, "missing", request("n"))).toBe(doc);
  });
});

describe("renameItem, removeItem, replaceItem, updateFolder", () => {
  it("renames the item wherever it lies", () => {
    expect(findItem(renameItem(sample(), "r2", "Renamed"), "r2")?.name).toBe("Renamed");
  });

  it.each([
    ["r2", "a,f1[r1,f2[],r3],r4"],
    ["f1", "a,r4"],
    ["missing", "a,f1[r1,f2[r2],r3],r4"],
  ])("removes %s with everything inside it", (id, expected) => {
    expect(shape(removeItem(sample(), id).items)).toBe(expected);
  });

  it("removes every item with the id", () => {
    const doc = project("p", [request("x"), folder("f", [request("x")])]);
    expect(shape(removeItem(doc, "x").items)).toBe("f[]");
  });

  it("replaces an item by id", () => {
    const doc = replaceItem(sample(), request("r1", "New", { method: "POST" }));
    expect(findItem(doc, "r1")).toMatchObject({ name: "New", method: "POST" });
  });

  it("merges fields into a folder and leaves requests alone", () => {
    const doc = sample();
    expect(findItem(updateFolder(doc, "f2", { description: "d" }), "f2")).toMatchObject({ description: "d" });
    expect(updateFolder(doc, "r1", { description: "d" })).toBe(doc);
    expect(updateFolder(doc, "missing", { description: "d" })).toBe(doc);
  });

  it("removes an example", () => {
    const r = request("r", "r", { examples: [example("e1"), example("e2")] });
    expect(removeExample(r, "e1").examples.map((e) => e.id)).toEqual(["e2"]);
  });
});

describe("moveItem", () => {
  it.each([
    ["to the top end", "r2", null, undefined, "a,f1[r1,f2[],r3],r4,r2"],
    ["into a folder", "a", "f2", undefined, "f1[r1,f2[r2,a],r3],r4"],
    ["down within its list, index counted after the removal", "a", null, 1, "f1[r1,f2[r2],r3],a,r4"],
    ["up within its list", "r3", "f1", 0, "a,f1[r3,r1,f2[r2]],r4"],
    ["a folder to the top", "f2", null, 0, "f2[r2],a,f1[r1,r3],r4"],
  ])("moves %s", (_, id, parent, index, expected) => {
    expect(shape(moveItem(sample(), id, parent, index).items)).toBe(expected);
  });

  it.each([
    ["the item is missing", "missing", "f1"],
    ["the target is the item itself", "f1", "f1"],
    ["the target is a folder inside the moved one", "f1", "f2"],
    ["the target is a request", "a", "r1"],
    ["the target is missing", "a", "missing"],
  ])("is unchanged when %s", (_, id, parent) => {
    const doc = sample();
    expect(moveItem(doc, id, parent)).toBe(doc);
  });
});

describe("moveBetweenProjects", () => {
  const target = () => project("t", [request("t1"), folder("tf", [request("t2")])]);

  it.each([
    ["to the top level", null, "t1,tf[t2],f2[r2]"],
    ["into a folder", "tf", "t1,tf[t2,f2[r2]]"],
  ])("moves a folder %s", (_, parent, expected) => {
    const moved = moveBetweenProjects(sample(), target(), "f2", parent);
    expect(shape(moved!.source.items)).toBe("a,f1[r1,r3],r4");
    expect(shape(moved!.target.items)).toBe(expected);
  });

  it.each([
    ["the item is not in the source", "missing", null],
    ["the target folder is a request", "a", "t1"],
    ["the target folder is missing", "a", "nope"],
  ])("gives nothing when %s", (_, item, parent) => {
    expect(moveBetweenProjects(sample(), target(), item, parent)).toBeUndefined();
  });
});
