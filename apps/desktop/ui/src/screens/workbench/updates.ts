import * as commands from "../../lib/commands";
import { confirmDialog, messageDialog } from "../../lib/dialogs";
import { errorMessage } from "../../lib/errors";

/**
 * Asks the native side for a newer version. An update is offered either way; "up to date" and
 * failures are told only when the user asked (manual), a silent check drops them.
 */
export async function checkForUpdates(manual: boolean): Promise<void> {
  try {
    const check = await commands.checkForUpdate();
    if (!check.updateAvailable) {
      if (manual)
        await messageDialog(`You have Quorvane ${check.currentVersion}, the newest version.`, "You’re up to date", "info");
      return;
    }
    const download = await confirmDialog(
      `Quorvane ${check.latestVersion} is available. You have ${check.currentVersion}. Download opens the download page in your browser; install the new version from there as before.`,
      "Update available",
      "info",
      "Download",
      "Later",
    );
    if (download) await commands.openExternal(check.downloadUrl);
  } catch (error) {
    if (manual) await messageDialog(errorMessage(error), "Couldn’t check for updates", "warning").catch(() => undefined);
  }
}

let silentCheckStarted = false;

/** The silent check at start: once per page load, however often the workbench mounts. */
export function checkForUpdatesOnce(): void {
  if (silentCheckStarted) return;
  silentCheckStarted = true;
  // A silent check tells nothing but an update, and never rejects.
  void checkForUpdates(false);
}
