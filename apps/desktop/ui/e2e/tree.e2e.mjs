// A small project built by hand in the real window: a folder and requests through the native
// pop-up menus, an inline rename, a duplicate, a delete confirmed in the native dialog, and
// keyboard moves in the tree; an environment with a secret current value that survives a
// restart; the project settings with their notice when the project changed elsewhere.
// Native menus and dialogs are driven through the X server with xdotool. Screenshots of the
// tree, the environment manager and the settings page land in the artifacts folder, per theme.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import {
  driverBinary,
  environmentFor,
  chooseFromMenu,
  chooseOption,
  cutTexts,
  freshHome,
  invokeJson,
  launch,
  quit,
  requireFile,
  screenshotsInBothThemes,
  startDisplay,
  startDriver,
  untilWorkbench,
  xdotoolOn,
  paths,
} from "./harness.mjs";

const { binary, artifacts } = paths;

/** The tree's rows as their accessible names, in order. */
function rowNames(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll('[role="tree"] [role="treeitem"]')].map((row) => row.getAttribute("aria-label")),
  );
}

function row(browser, name) {
  return browser.$(`[role="treeitem"][aria-label="${name}"]`);
}

/** The focused element's row, with its selected and expanded state. */
function focusedRow(browser) {
  return browser.execute(() => {
    const row = document.activeElement?.closest('[role="treeitem"]');
    return row
      ? { name: row.getAttribute("aria-label"), selected: row.getAttribute("aria-selected"), expanded: row.getAttribute("aria-expanded") }
      : null;
  });
}

function tabNames(browser) {
  return browser.execute(() => [...document.querySelectorAll('.open-tabs [role="tab"]')].map((tab) => tab.getAttribute("aria-label") ?? tab.textContent));
}

describe("a project built by hand", { timeout: 180_000 }, () => {
  let display;
  let driver;
  let home;
  let browser;
  let projectId;
  const cleanUp = () => {
    driver?.stop();
    display?.stop();
    home?.remove();
  };

  const xdotool = (...args) => xdotoolOn(display.display, ...args);

  /**
   * Opens a native pop-up menu with `open` and picks its entry `downs` steps down with the
   * keyboard; `chosen` tells when the entry's action has shown. The menu grabs the keyboard, so
   * the keys reach it wherever the focus is.
   */
  const chooseFromPopup = (open, downs, chosen, what) =>
    chooseFromMenu(browser, display.display, { open, keys: [...Array(downs).fill("Down"), "Return"], chosen, what: `choosing ${what} from the pop-up menu` });

  /** Answers the native message dialog whose title matches `pattern` with its default button. */
  async function acceptDialog(pattern) {
    const id = (await xdotool("search", "--sync", "--onlyvisible", "--name", pattern)).split("\n")[0];
    assert.ok(id, `no dialog matching "${pattern}"`);
    await xdotool("windowfocus", "--sync", id);
    await xdotool("key", "Return");
  }

  before(async () => {
    requireFile(binary, "run make first");
    requireFile(driverBinary, "scripts/setup.sh installs webkit2gtk-driver");
    mkdirSync(artifacts, { recursive: true });
    process.on("exit", cleanUp);
    display = await startDisplay();
    await xdotool("version");
    home = freshHome();
    driver = await startDriver(environmentFor(display.display, home.path));
    browser = await launch(driver.port, binary);
    await untilWorkbench(browser);
  });

  after(async () => {
    if (browser) await quit(browser);
    cleanUp();
  });

  test("builds a folder and requests through the menus and the New request button", async () => {
    await browser.$("button=Create project").click();
    const sheet = browser.$('dialog[aria-label="New project"]');
    await sheet.$('input[aria-label="Project name"]').setValue("Shop API");
    await sheet.$("button=Create").click();
    await browser.$('[role="tree"][aria-label="Requests"]').waitForExist();
    projectId = (await invokeJson(browser, "list_projects", {}))[0].id;

    // Project actions › New folder (New request, New folder, …).
    await chooseFromPopup(
      () => browser.$('button[aria-label="Project actions"]').click(),
      2,
      async () => (await rowNames(browser)).includes("New folder"),
      "New folder",
    );

    // The folder's add button (shown on hover) › New request, inside the folder.
    await chooseFromPopup(
      () => browser.execute(() => document.querySelector('button[aria-label="Add to New folder"]').click()),
      1,
      async () => (await rowNames(browser)).length === 2,
      "New request in the folder",
    );
    await browser.$('button[aria-label="New request"]').click();
    await browser.waitUntil(async () => (await rowNames(browser)).length === 3);
    assert.deepEqual(await rowNames(browser), ["New folder", "GET New request", "GET New request"]);
    // Each new request opened in a tab.
    assert.deepEqual(await tabNames(browser), ["GET New request", "GET New request"]);
  });

  test("renames inline with F2, and the open tab follows", async () => {
    const rename = async (name, newName) => {
      await row(browser, name).click();
      await browser.keys("F2");
      const field = browser.$(`input[aria-label="New name for ${name.replace(/^GET /, "")}"]`);
      await field.waitForExist();
      await browser.keys([...newName, "Enter"]);
      await row(browser, newName.startsWith("Orders") ? newName : `GET ${newName}`).waitForExist();
    };
    await rename("New folder", "Orders");
    // The folder's click toggled it; open it again to reach its request.
    if ((await row(browser, "Orders").getAttribute("aria-expanded")) === "false") await browser.keys("ArrowRight");
    await browser.waitUntil(async () => (await rowNames(browser)).length === 3);
    await rename("GET New request", "List orders");
    await rename("GET New request", "Health");
    assert.deepEqual(await rowNames(browser), ["Orders", "GET List orders", "GET Health"]);
    assert.deepEqual((await tabNames(browser)).sort(), ["GET Health", "GET List orders"]);
    // Escape keeps the old name, and the row has the focus again.
    await browser.keys("F2");
    await browser.keys([..."Nope", "Escape"]);
    assert.deepEqual(await focusedRow(browser), { name: "GET Health", selected: "true", expanded: null });
    assert.deepEqual(await rowNames(browser), ["Orders", "GET List orders", "GET Health"]);
  });

  test("duplicates a request right below itself through the item menu", async () => {
    await row(browser, "GET List orders").click();
    // Shift+F10 opens the row's menu: Open, Rename, Duplicate, …
    await chooseFromPopup(
      () => browser.keys(["Shift", "F10", "Shift"]),
      3,
      async () => (await rowNames(browser)).includes("GET List orders Copy"),
      "Duplicate",
    );
    assert.deepEqual(await rowNames(browser), ["Orders", "GET List orders", "GET List orders Copy", "GET Health"]);
    await browser.waitUntil(async () => (await tabNames(browser)).includes("GET List orders Copy"));
    const stored = await invokeJson(browser, "get_project", { id: projectId });
    const inside = stored.items[0].items.map((item) => item.name);
    assert.deepEqual(inside, ["List orders", "List orders Copy"]);
    assert.notEqual(stored.items[0].items[0].id, stored.items[0].items[1].id);
  });

  test("deletes a request after the native dialog confirms it", async () => {
    await row(browser, "GET List orders Copy").click();
    await browser.keys("Delete");
    // The title is "Delete “List orders Copy”?"; xdotool's pattern stays in ASCII.
    await acceptDialog("^Delete .*List orders Copy.*[?]$");
    await browser.waitUntil(async () => !(await rowNames(browser)).includes("GET List orders Copy"), {
      timeoutMsg: "the row stayed after the delete was confirmed",
    });
    // Its tab closed; the keyboard stays in the tree on the row that took its place.
    assert.ok(!(await tabNames(browser)).includes("GET List orders Copy"));
    assert.equal((await focusedRow(browser))?.name, "GET Health");
    const stored = await invokeJson(browser, "get_project", { id: projectId });
    assert.deepEqual(stored.items.map((item) => item.name), ["Orders", "Health"]);
  });

  test("moves through the tree with the keyboard", async () => {
    const press = async (key) => {
      await browser.keys(key);
      return focusedRow(browser);
    };
    assert.deepEqual(await press("Home"), { name: "Orders", selected: "true", expanded: "true" });
    assert.deepEqual(await press("ArrowDown"), { name: "GET List orders", selected: "true", expanded: null });
    assert.deepEqual(await press("ArrowLeft"), { name: "Orders", selected: "true", expanded: "true" });
    assert.deepEqual(await press("ArrowLeft"), { name: "Orders", selected: "true", expanded: "false" });
    assert.deepEqual(await rowNames(browser), ["Orders", "GET Health"]);
    assert.deepEqual(await press("End"), { name: "GET Health", selected: "true", expanded: null });
    assert.deepEqual(await press("ArrowUp"), { name: "Orders", selected: "true", expanded: "false" });
    assert.deepEqual(await press("ArrowRight"), { name: "Orders", selected: "true", expanded: "true" });
    assert.deepEqual(await press("ArrowRight"), { name: "GET List orders", selected: "true", expanded: null });
    // Only one row is reachable with Tab.
    const tabbable = await browser.execute(() => document.querySelectorAll('[role="treeitem"][tabindex="0"]').length);
    assert.equal(tabbable, 1);
    await screenshotsInBothThemes(browser, artifacts, "tree");
  });

  test("keeps an environment's secret current value across a restart, masked", async () => {
    await browser.$('select[aria-label="Environment"]').selectByAttribute("value", "__manage__");
    const manager = browser.$('section[aria-label="Environments"]');
    await manager.waitForExist();
    await manager.$("button*=New environment").click();
    const name = browser.$('input[aria-label="Environment name"]');
    await name.waitForExist();
    await name.setValue("Staging");
    await browser.$("button=Add variable").click();
    await browser.$('input[aria-label="Variable 1 key"]').setValue("token");
    await browser.$('input[aria-label="Variable 1 initial value"]').setValue("initial-secret");
    await browser.$('input[aria-label="Variable 1 secret"]').click();
    const current = browser.$('input[aria-label="Variable 1 current value"]');
    // Enabled once the stored current values were read.
    await current.waitForEnabled();
    assert.equal(await current.getAttribute("type"), "password");
    await current.setValue("live-secret-value");
    await browser.$("button=Save environment").click();
    await browser.waitUntil(async () => (await browser.$('.env-editor [role="status"]').getText()) === "Saved", {
      timeoutMsg: "the environment was not saved",
    });
    await screenshotsInBothThemes(browser, artifacts, "environments");

    await quit(browser);
    browser = await launch(driver.port, binary);
    await untilWorkbench(browser);
    await browser.$('select[aria-label="Environment"]').waitForExist();
    await browser.waitUntil(() => browser.execute(() => document.querySelector('select[aria-label="Environment"]').options.length === 3), {
      timeoutMsg: "the environments were not loaded after the restart",
    });
    await browser.$('select[aria-label="Environment"]').selectByAttribute("value", "__manage__");
    await browser.$(".env-list").$("button*=Staging").click();
    const kept = browser.$('input[aria-label="Variable 1 current value"]');
    await kept.waitForEnabled();
    assert.equal(await kept.getAttribute("type"), "password");
    assert.equal(await kept.getValue(), "live-secret-value");
    assert.equal(await browser.$('input[aria-label="Variable 1 initial value"]').getAttribute("type"), "password");
    await browser.$('button[aria-label="Reveal Variable 1"]').click();
    assert.equal(await kept.getAttribute("type"), "text");

    const [environment] = await invokeJson(browser, "list_environments", { projectId });
    assert.deepEqual(environment.variables, [{ key: "token", value: "initial-secret", enabled: true, secret: true }]);
    assert.deepEqual(await invokeJson(browser, "get_local_values", { scope: "environment", ownerId: environment.id }), {
      token: "live-secret-value",
    });
  });

  test("edits project settings, with the notice when the project changed elsewhere", async () => {
    await browser.$('button[aria-label="Project settings"]').click();
    const page = browser.$('section[aria-label="Project settings"]');
    await page.waitForExist();
    await page.$('textarea[aria-label="Project description"]').setValue("Orders and health checks.");

    // Renamed through the project menu while the page has unsaved edits: Project actions ›
    // Rename (New request, New folder, Settings, Run, Export…, Rename, Delete).
    await chooseFromPopup(
      () => browser.$('button[aria-label="Project actions"]').click(),
      6,
      () => browser.$('dialog[aria-label="Rename project"]').isExisting(),
      "Rename",
    );
    const sheet = browser.$('dialog[aria-label="Rename project"]');
    await sheet.$('input[aria-label="Project name"]').setValue("Shop API v2");
    await sheet.$("button=Rename").click();
    await sheet.waitForExist({ reverse: true });

    const notice = page.$(".settings-notice");
    await notice.waitForExist({ timeoutMsg: "no notice after the project changed elsewhere" });
    assert.equal(
      await notice.$("span").getText(),
      "This was changed elsewhere since you opened it. Saving will replace those changes.",
    );
    await screenshotsInBothThemes(browser, artifacts, "settings");

    // Taking the stored version, then saving an edit on top of it.
    await notice.$("button=Discard my changes").click();
    assert.equal(await page.$('input[aria-label="Name"]').getValue(), "Shop API v2");
    assert.equal(await page.$(".settings-notice").isExisting(), false);
    await page.$('textarea[aria-label="Project description"]').setValue("Orders and health checks.");
    await page.$("button=Save settings").click();
    await browser.waitUntil(async () => (await page.$('.settings-actions [role="status"]').getText()) === "Saved");
    const stored = await invokeJson(browser, "get_project", { id: projectId });
    assert.deepEqual([stored.name, stored.description], ["Shop API v2", "Orders and health checks."]);
  });

  test("keeps the toolbar's controls whole with four tabs open", async () => {
    await chooseOption(browser, 'select[aria-label="Environment"]', "__manage__");
    await browser.$('section[aria-label="Environments"]').waitForExist();
    await row(browser, "GET List orders").click();
    await row(browser, "GET Health").click();
    await browser.$('button[aria-label="Project settings"]').click();
    await browser.$('section[aria-label="Project settings"]').waitForExist();
    assert.equal(await browser.$$('.open-tabs [role="tab"]').length, 4);
    await screenshotsInBothThemes(browser, artifacts, "tabs");
    // The tabs give way; the toolbar's own controls are never cut, and the active tab is in view.
    assert.deepEqual(await cutTexts(browser, ".shell-toolbar > button, .shell-toolbar > .view-only-badge"), []);
    const activeTabShown = await browser.execute(() => {
      const bar = document.querySelector(".open-tabs").getBoundingClientRect();
      const tab = document.querySelector(".open-tab[data-active]").getBoundingClientRect();
      return tab.left >= bar.left && tab.right <= bar.right;
    });
    assert.ok(activeTabShown, "the active tab is scrolled out of the tabs bar");
  });
});
