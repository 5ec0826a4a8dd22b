import { describe, expect, it } from "vitest";
import { commandError, useFakeShell } from "../../test/fakeShell";
import { checkForUpdates } from "./updates";

const current = { currentVersion: "0.2.12", latestVersion: "0.2.12", updateAvailable: false, downloadUrl: "https://d/#download" };
const newer = { ...current, latestVersion: "0.3.0", updateAvailable: true };

describe("update check", () => {
  it.each([
    ["a manual check without an update says so", true, current, ["You’re up to date: You have Quorvane 0.2.12, the newest version."]],
    ["a silent check without an update says nothing", false, current, []],
  ])("%s", async (_, manual, answer, dialogs) => {
    const shell = useFakeShell({ check_for_update: () => answer });
    await checkForUpdates(manual);
    expect(shell.dialogs.map((d) => `${d.options.title}: ${d.text}`)).toEqual(dialogs);
  });

  it.each([
    ["Download", [{ url: "https://d/#download" }]],
    ["Later", []],
  ])("an update found by the silent check is offered; %s", async (answer, opened) => {
    const shell = useFakeShell({ check_for_update: () => newer, open_external: () => null });
    shell.dialogAnswers = [answer];
    await checkForUpdates(false);
    expect(shell.dialogs[0]).toEqual({
      text: "Quorvane 0.3.0 is available. You have 0.2.12. Download opens the download page in your browser; install the new version from there as before.",
      options: { title: "Update available", kind: "info", okLabel: "Download", cancelLabel: "Later" },
    });
    expect(shell.callsOf("open_external")).toEqual(opened);
  });

  it.each([
    [true, [{ text: "update server unreachable", options: { title: "Couldn’t check for updates", kind: "warning" } }]],
    [false, []],
  ])("a failure is told only to a manual check (manual: %s)", async (manual, dialogs) => {
    const shell = useFakeShell({ check_for_update: () => commandError("updateCheckFailed", "update server unreachable") });
    await checkForUpdates(manual);
    expect(shell.dialogs).toEqual(dialogs);
  });
});
