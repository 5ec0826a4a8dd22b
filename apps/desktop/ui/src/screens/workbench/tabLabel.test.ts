import { describe, expect, it } from "vitest";
import { folder, project, request } from "../../test/fixtures";
import type { Tab } from "../../stores/tabs";
import { tabLabel } from "./tabLabel";

const context = {
  summaries: [{ id: "p", name: "API", workspaceId: null }],
  projects: { p: project("p", [folder("f", [], "Auth")], "API") },
  workspaces: [{ id: "w", name: "Team", role: "owner" as const, createdAt: "" }],
};

describe("tab labels", () => {
  const draft = request("r", "Login");
  it.each<[Tab, string]>([
    [{ kind: "request", key: "r", projectId: "p", requestId: "r", draft, saved: draft, run: null, sending: false }, "Login"],
    [{ kind: "runner", key: "runner:p", projectId: "p" }, "Runner · API"],
    [{ kind: "suites", key: "suites:p", projectId: "p" }, "Test suites · API"],
    [{ kind: "projectSettings", key: "projectSettings:x", projectId: "x" }, "Settings · Project"],
    [{ kind: "folderSettings", key: "folderSettings:f", projectId: "p", folderId: "f" }, "Settings · Auth"],
    [{ kind: "folderSettings", key: "folderSettings:g", projectId: "p", folderId: "g" }, "Settings · Folder"],
    [{ kind: "environments", key: "environments:p", projectId: "p" }, "Environments"],
    [{ kind: "invites", key: "invites" }, "Invites"],
    [{ kind: "members", key: "members:w", workspaceId: "w" }, "Members · Team"],
    [{ kind: "members", key: "members:z", workspaceId: "z" }, "Members · Workspace"],
  ])("%j", (tab, label) => {
    expect(tabLabel(tab, context)).toBe(label);
  });
});
