import { beforeEach, describe, expect, test } from "vitest";
import { commandError, deferred, type FakeShell, settle, useFakeShell } from "../../test/fakeShell";
import { type LocalValues, loadingValues, loadLocalValues, saveLoadedValues } from "./localValues";

let shell: FakeShell;

beforeEach(() => {
  shell = useFakeShell({ save_local_values: () => null });
});

/** What an editor holds after "get_local_values" answered as `answer` (or not yet). */
async function loadedAs(answer: "pending" | "fail" | Record<string, string>): Promise<LocalValues> {
  const pending = deferred<Record<string, string>>();
  shell.on("get_local_values", () => {
    if (answer === "pending") return pending.promise;
    if (answer === "fail") commandError("store", "database is locked");
    return answer;
  });
  let held: LocalValues = loadingValues;
  loadLocalValues("environment", "env-1", (values) => (held = values));
  await settle();
  return held;
}

describe("current values are written only after they were loaded for that owner", () => {
  test.each([
    ["still loading: the stored values stay", "pending", null],
    ["the load failed: no empty map replaces them", "fail", null],
    ["loaded: the whole map is written", { token: "abc" }, { token: "abc" }],
    ["loaded and empty: the empty map is written (the user cleared them)", {}, {}],
  ] as const)("%s", async (_name, answer, written) => {
    const held = await loadedAs(answer as "pending" | "fail" | Record<string, string>);
    const wrote = await saveLoadedValues("environment", "env-1", held);
    expect(wrote).toBe(written !== null);
    expect(shell.callsOf("save_local_values")).toEqual(
      written === null ? [] : [{ scope: "environment", ownerId: "env-1", values: written }],
    );
  });

  test("a failed load carries the command's message", async () => {
    expect(await loadedAs("fail")).toEqual({ status: "failed", error: "database is locked" });
  });

  test("an answer that arrives after the owner changed is dropped", async () => {
    const first = deferred<Record<string, string>>();
    shell.on("get_local_values", () => first.promise);
    const seen: LocalValues[] = [];
    const cancel = loadLocalValues("environment", "env-1", (values) => seen.push(values));
    cancel();
    first.resolve({ token: "from env-1" });
    await settle();
    expect(seen).toEqual([]);
  });
});
