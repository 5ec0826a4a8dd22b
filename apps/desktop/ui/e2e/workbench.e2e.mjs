// The workbench on a first start with empty directories, driven in the real window: what it
// shows before any project exists, the New project sheet, and the theme chosen from the native
// View menu (driven through the X server with xdotool, since WebDriver cannot reach native
// menus) surviving a restart.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chooseFromMenu, driverBinary, environmentFor, freshHome, launch, requireFile, startDisplay, startDriver, quit, untilWorkbench, xdotoolOn, paths } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const { binary, artifacts } = paths;
const { version } = JSON.parse(readFileSync(join(here, "..", "package.json"), "utf8"));

// The controls that need a current project, by accessible name.
const projectOnly = ["Project actions", "New request", "Project settings"];

function disabledStates(browser, labels) {
  return browser.execute(
    (labels) =>
      Object.fromEntries(
        labels.map((label) => {
          const button = document.querySelector(`button[aria-label="${label}"]`);
          return [label, button ? button.disabled : "missing"];
        }),
      ),
    labels,
  );
}

describe("the workbench on a first start", { timeout: 120_000 }, () => {
  let display;
  let driver;
  let home;
  let browser;
  const cleanUp = () => {
    driver?.stop();
    display?.stop();
    home?.remove();
  };

  // xdotool on our X server; every call is bounded.
  const xdotool = (...args) => xdotoolOn(display.display, ...args);

  before(async () => {
    requireFile(binary, "run make first");
    requireFile(driverBinary, "scripts/setup.sh installs webkit2gtk-driver");
    mkdirSync(artifacts, { recursive: true });
    process.on("exit", cleanUp);
    display = await startDisplay();
    await xdotool("version").catch((error) => {
      throw new Error(`xdotool does not run (scripts/setup.sh installs it): ${error.message}`);
    });
    home = freshHome();
    driver = await startDriver(environmentFor(display.display, home.path));
    browser = await launch(driver.port, binary);
    await untilWorkbench(browser);
  });

  after(async () => {
    if (browser) await quit(browser);
    cleanUp();
  });

  test("shows the title, the root's marks and the version from app_info", async () => {
    assert.equal(await browser.getTitle(), "Quorvane");
    const marks = await browser.execute(() => ({
      theme: document.documentElement.getAttribute("data-theme"),
      platform: document.documentElement.getAttribute("data-platform"),
    }));
    // Nothing stored yet: the dark theme.
    assert.deepEqual(marks, { theme: "dark", platform: "linux" });
    const info = await browser.executeAsync((done) => {
      window.__qrv.invoke("app_info", {}).then(done, (reason) => done({ failed: reason }));
    });
    assert.deepEqual([info.version, info.platform], [version, "linux"], JSON.stringify(info));
    const status = await browser.$(".shell-status").getText();
    assert.ok(status.startsWith(`Quorvane ${version} · linux`), status);
  });

  test("shows the empty work area with its project actions disabled", async () => {
    const empty = await browser.execute(() => {
      const area = document.querySelector(".shell-content .empty-state");
      return {
        heading: area?.querySelector("h2")?.textContent ?? null,
        actions: [...(area?.querySelectorAll("button") ?? [])].map((b) => ({ text: b.textContent, disabled: b.disabled })),
      };
    });
    assert.equal(empty.heading, "No projects yet");
    assert.deepEqual(empty.actions, [
      { text: "Create project", disabled: false },
      { text: "Import…", disabled: false },
    ]);
    assert.deepEqual(await disabledStates(browser, projectOnly), {
      "Project actions": true,
      "New request": true,
      "Project settings": true,
    });
  });

  test("creates a project through the New project sheet", async () => {
    await browser.$("button=Create project").click();
    const sheet = browser.$('dialog[aria-label="New project"]');
    await sheet.waitForDisplayed();
    const create = sheet.$("button=Create");
    // Nothing to create before a name is typed.
    assert.equal(await create.isEnabled(), false);
    await sheet.$('input[aria-label="Project name"]').setValue("  First project ");
    await create.click();
    await sheet.waitForExist({ reverse: true, timeoutMsg: "the sheet did not close" });

    // The new project is the current one: the empty state is gone and its actions are live.
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector(".shell-content .empty-state") === null),
      { timeoutMsg: "the work area still shows no project" },
    );
    assert.deepEqual(await disabledStates(browser, projectOnly), {
      "Project actions": false,
      "New request": false,
      "Project settings": false,
    });
    const stored = await browser.executeAsync((done) => {
      window.__qrv.invoke("list_projects", {}).then(
        (list) => done({ names: list.map((p) => p.name), current: localStorage.getItem("quorvane.activeProjectId"), ids: list.map((p) => p.id) }),
        (reason) => done({ failed: reason }),
      );
    });
    // The name is stored trimmed.
    assert.deepEqual(stored.names, ["First project"], JSON.stringify(stored));
    assert.equal(stored.current, stored.ids[0]);
  });

  test("switches the theme from the View menu", async () => {
    const [window] = (await xdotool("search", "--onlyvisible", "--name", "^Quorvane$")).split("\n");
    assert.ok(window, "no visible Quorvane window");
    const light = () => browser.execute(() => document.documentElement.getAttribute("data-theme") === "light");
    // F10 opens the menu bar's first menu ("Quorvane"); View is the fourth; Theme is its first
    // item, and its submenu lists System, Light, Dark. The page reinstalls the menu bar when a
    // flag changes (here: a project became current), which the menu's second try covers.
    await chooseFromMenu(browser, display.display, {
      open: async () => {
        // The page's own focus must not act on keys that miss the menu bar.
        await browser.execute(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
        await xdotool("windowfocus", "--sync", window);
        await xdotool("key", "F10");
      },
      keys: ["Right", "Right", "Right", "Down", "Right", "Down", "Return"],
      chosen: light,
      what: "choosing View › Theme › Light",
    });
    assert.equal(await browser.execute(() => localStorage.getItem("quorvane.theme")), "light");
  });

  test("saves a screenshot of the workbench", async () => {
    await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    const png = await browser.saveScreenshot(join(artifacts, "workbench.png"));
    assert.ok(png.length > 1000, "the screenshot is empty");
    assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
  });

  test("keeps the theme and the project after a restart", async () => {
    await quit(browser);
    browser = await launch(driver.port, binary);
    await untilWorkbench(browser);
    assert.equal(await browser.execute(() => document.documentElement.getAttribute("data-theme")), "light");
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector('button[aria-label="Project settings"]')?.disabled === false),
      { timeoutMsg: "the project was not current again after the restart" },
    );
    assert.equal(await browser.execute(() => document.querySelector(".shell-content .empty-state")), null);
  });
});
