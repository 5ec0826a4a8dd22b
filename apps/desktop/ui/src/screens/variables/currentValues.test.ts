import { describe, expect, test } from "vitest";
import type { Variable } from "../../lib/model";
import { currentValueOf, editCurrentValue, orphanKeys, removeVariable } from "./currentValues";

const v = (key: string, id?: string): Variable =>
  id === undefined ? { key, value: `${key}-initial`, enabled: true, secret: false } : { id, key, value: `${key}-initial`, enabled: true, secret: false };

function ids() {
  let n = 0;
  return () => `id${++n}`;
}

describe("editCurrentValue", () => {
  const cases: {
    name: string;
    rows: Variable[];
    index: number;
    text: string;
    values: Record<string, string>;
    readOnly?: boolean;
    wantRows?: Variable[];
    wantValues: Record<string, string>;
  }[] = [
    {
      name: "a unique bare key stores under the key",
      rows: [v("host"), v("token")],
      index: 0,
      text: "example.com",
      values: {},
      wantValues: { host: "example.com" },
    },
    {
      name: "duplicated keys get ids, take the bare value, and the bare key goes",
      rows: [v("host"), v("host"), v("other")],
      index: 1,
      text: "b.example",
      values: { host: "shared", other: "x" },
      wantRows: [v("host", "id1"), v("host", "id2"), v("other")],
      wantValues: { id1: "shared", id2: "b.example", other: "x" },
    },
    {
      name: "a row with an id adopts the value still stored under its bare key",
      rows: [v("host", "a")],
      index: 0,
      text: "new",
      values: { host: "old" },
      wantValues: { a: "new" },
    },
    {
      name: "a row's own value is not overwritten by the bare key's",
      rows: [v("host", "a"), v("host")],
      index: 1,
      text: "second",
      values: { host: "bare", a: "mine" },
      wantRows: [v("host", "a"), v("host", "id1")],
      wantValues: { a: "mine", id1: "second" },
    },
    {
      name: "an empty text removes the entry",
      rows: [v("host", "a")],
      index: 0,
      text: "",
      values: { a: "x", other: "y" },
      wantValues: { other: "y" },
    },
    {
      name: "read-only: no ids are added, the value goes under the key",
      rows: [v("host"), v("host")],
      index: 0,
      text: "mine",
      values: { host: "bare" },
      readOnly: true,
      wantValues: { host: "mine" },
    },
    {
      name: "read-only with an id: under the id, the bare key left alone",
      rows: [v("host", "a")],
      index: 0,
      text: "mine",
      values: { host: "bare" },
      readOnly: true,
      wantValues: { host: "bare", a: "mine" },
    },
  ];
  test.each(cases)("$name", ({ rows, index, text, values, readOnly = false, wantRows, wantValues }) => {
    const before = structuredClone(values);
    const edit = editCurrentValue(rows, index, text, values, readOnly, ids());
    expect(edit.variables).toEqual(wantRows);
    expect(edit.values).toEqual(wantValues);
    expect(values).toEqual(before);
  });
});

describe("currentValueOf", () => {
  test.each([
    [v("host", "a"), { a: "by-id", host: "by-key" }, "by-id"],
    [v("host", "a"), { host: "by-key" }, "by-key"],
    [v("host"), { host: "by-key" }, "by-key"],
    [v("host"), {}, ""],
    [v("toString"), {}, ""], // no prototype keys
  ])("%j in %j shows %j", (variable, values, want) => {
    expect(currentValueOf(variable, values)).toBe(want);
  });
});

describe("removeVariable and orphans", () => {
  test("removing a row drops the value under its id and keeps the bare key's, which may orphan it", () => {
    const rows = [v("host", "a"), v("token")];
    const removed = removeVariable(rows, 0, { a: "1", host: "2", token: "3" });
    expect(removed.variables).toEqual([v("token")]);
    expect(removed.values).toEqual({ host: "2", token: "3" });
    expect(orphanKeys(removed.variables, removed.values)).toEqual(["host"]);
  });

  test("orphans are the keys naming no variable by key or id, in code-unit order", () => {
    expect(orphanKeys([v("a", "id-a"), v("b")], { "id-a": "1", b: "2", zeta: "3", Zeta: "4", _x: "5" })).toEqual(["Zeta", "_x", "zeta"]);
  });
});
