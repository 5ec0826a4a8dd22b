import { describe, expect, test } from "vitest";
import type { ProjectSummary, Workspace } from "../../lib/model";
import { switcherGroups } from "./switcherGroups";

const summaries: ProjectSummary[] = [
  { id: "1", name: "Alpha", workspaceId: null },
  { id: "2", name: "beta", workspaceId: "w-z" },
  { id: "3", name: "Gamma", workspaceId: "w-gone" },
  { id: "4", name: "Delta", workspaceId: "w-a" },
  { id: "5", name: "Omega", workspaceId: null },
];
const workspaces: Workspace[] = [
  { id: "w-z", name: "zeta team", role: "editor", createdAt: "" },
  { id: "w-a", name: "Ärzte", role: "viewer", createdAt: "" },
  { id: "w-empty", name: "Empty", role: "owner", createdAt: "" },
];

const flat = (groups: ReturnType<typeof switcherGroups>) =>
  groups.map((group) => `${group.label ?? "-"}: ${group.options.map((option) => option.text).join(", ")}`);

describe("switcherGroups", () => {
  test("signed in: Local, workspaces by name (accents ignored), then Shared for unlisted ones", () => {
    expect(flat(switcherGroups(summaries, workspaces, true))).toEqual([
      "Local: Alpha, Omega",
      "Ärzte: 🔗 Delta",
      "zeta team: 🔗 beta",
      "Shared: 🔗 Gamma",
    ]);
  });

  test("signed out: one flat list in summary order, shared projects marked", () => {
    expect(flat(switcherGroups(summaries, workspaces, false))).toEqual(["-: Alpha, 🔗 beta, 🔗 Gamma, 🔗 Delta, Omega"]);
  });

  test("groups without projects are left out", () => {
    expect(flat(switcherGroups(summaries.slice(1, 2), workspaces, true))).toEqual(["zeta team: 🔗 beta"]);
    expect(switcherGroups([], workspaces, true)).toEqual([]);
    expect(switcherGroups([], workspaces, false)).toEqual([]);
  });
});
