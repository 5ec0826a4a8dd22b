import { describe, expect, it } from "vitest";
import { useFakeShell } from "../test/fakeShell";
import {
  closeTabsConfirmation,
  confirmDialog,
  confirmMove,
  deleteConfirmation,
  moveConfirmation,
} from "./dialogs";

describe("confirmation texts", () => {
  it.each([
    [
      { kind: "request", name: "Login", projectName: "API" },
      "Delete “Login”?",
      "The request is removed from “API”. You can’t undo this.",
    ],
    [
      { kind: "folder", name: "Auth", projectName: "API" },
      "Delete “Auth”?",
      "The folder and everything in it is removed from “API”. You can’t undo this.",
    ],
    [
      { kind: "project", name: "API" },
      "Delete “API”?",
      "The project, its requests and its environments are removed. You can’t undo this.",
    ],
    [
      { kind: "workspace", name: "Team", projectCount: 0 },
      "Delete “Team”?",
      "Delete the workspace “Team”? Its members lose access to it.",
    ],
    [
      { kind: "workspace", name: "Team", projectCount: 1 },
      "Delete “Team”?",
      "Delete the workspace “Team” and its 1 project? The projects, their environments and suites are deleted for every member. This can’t be undone.",
    ],
    [
      { kind: "workspace", name: "Team", projectCount: 3 },
      "Delete “Team”?",
      "Delete the workspace “Team” and its 3 projects? The projects, their environments and suites are deleted for every member. This can’t be undone.",
    ],
  ] as const)("delete %j", (subject, title, text) => {
    expect(deleteConfirmation(subject)).toEqual({ title, text, okLabel: "Delete", cancelLabel: "Cancel" });
  });

  it.each([
    [1, "Close 1 tab with unsaved changes?", "Its unsaved changes are lost. You can’t undo this.", "Close tab"],
    [2, "Close 2 tabs with unsaved changes?", "Their unsaved changes are lost. You can’t undo this.", "Close tabs"],
  ])("close %i tabs", (count, title, text, okLabel) => {
    expect(closeTabsConfirmation(count)).toEqual({ title, text, okLabel, cancelLabel: "Cancel" });
  });

  it.each([
    [
      { name: "API", from: null, to: "Team" },
      "Move “API” to Team?",
      "Everyone in “Team” can open and edit it. Its requests and environments move into the workspace.",
    ],
    [
      { name: "API", from: "Team", to: null },
      "Move “API” to Local?",
      "It is deleted from the server, and every member of “Team” loses it with its test suites and run history. Its requests and environments stay on this computer as a local project.",
    ],
    [
      { name: "API", from: "Team", to: "Ops" },
      "Move “API” to Ops?",
      "Its requests, environments, test suites and run history move to “Ops”. People in “Team” who aren’t in “Ops” lose access, and links to its documentation change.",
    ],
  ])("move %j", (subject, title, text) => {
    expect(moveConfirmation(subject)).toEqual({ title, text, okLabel: "Move", cancelLabel: "Cancel" });
  });
});

describe("confirmDialog", () => {
  it.each([
    ["the OK label", "Delete", true],
    ["the Cancel label", "Cancel", false],
  ])("is %s → %s", async (_, answer, expected) => {
    const shell = useFakeShell();
    shell.dialogAnswers = [answer];
    await expect(confirmDialog("text", "title", "warning", "Delete", "Cancel")).resolves.toBe(expected);
    expect(shell.dialogs[0]).toEqual({
      text: "text",
      options: { title: "title", kind: "warning", okLabel: "Delete", cancelLabel: "Cancel" },
    });
  });

  it.each([
    ["Yes", true],
    ["No", false],
  ])("without labels shows Yes and No: %s → %s", async (answer, expected) => {
    const shell = useFakeShell();
    shell.dialogAnswers = [answer];
    await expect(confirmDialog("t", "T", "info")).resolves.toBe(expected);
    expect(shell.dialogs[0]!.options).toEqual({ title: "T", kind: "info", yesNo: true });
  });

  it("shows a confirmation as a warning with its own buttons", async () => {
    const shell = useFakeShell();
    shell.dialogAnswers = ["Cancel"];
    await expect(confirmMove({ name: "API", from: null, to: "Team" })).resolves.toBe(false);
    expect(shell.dialogs[0]!.options).toMatchObject({ kind: "warning", okLabel: "Move", cancelLabel: "Cancel" });
  });
});
