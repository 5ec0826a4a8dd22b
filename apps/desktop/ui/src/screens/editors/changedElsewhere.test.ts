import { describe, expect, test } from "vitest";
import type { Environment } from "../../lib/model";
import { reconcile } from "./changedElsewhere";

const env = (name: string, extra: Partial<Environment> = {}): Environment => ({
  id: "e",
  name,
  projectId: "p",
  variables: [],
  verifyTls: true,
  ...extra,
});

/** The same fields with "verifyTls" first. */
const reordered = ({ verifyTls, ...rest }: Environment) => ({ verifyTls, ...rest });

describe("reconcile an edited copy with the stored one", () => {
  test.each([
    ["nothing changed anywhere", env("A"), env("A"), env("A"), "steady"],
    ["only the user edited", env("A"), env("Mine"), env("A"), "steady"],
    ["stored newer, no edits: follow silently", env("A"), env("A"), env("Synced"), "follow"],
    ["stored newer and edited differently: notice", env("A"), env("Mine"), env("Synced"), "notice"],
    ["stored newer but equal to the edits", env("A"), env("Same"), env("Same"), "steady"],
    ["stored copy gone", env("A"), env("Mine"), undefined, "deleted"],
    // Compared as documents: a different key order is the same document.
    ["same fields in another order are unchanged", env("A"), env("A"), reordered(env("A")), "steady"],
    ["edits in another key order equal to the stored copy", env("A"), reordered(env("Same")), env("Same"), "steady"],
  ] as const)("%s", (_name, base, edited, current, want) => {
    expect(reconcile(base, edited, current)).toBe(want);
  });
});
