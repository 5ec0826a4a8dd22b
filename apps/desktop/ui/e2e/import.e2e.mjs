// Importing through the Import sheet in the real window: a broken text shows the command's error
// while the pasted text stays for the user to fix, a Postman collection becomes the current
// project that the switcher and the tree show, and the Export sheet's text imports back as a
// second copy. The Export sheet opens from the native File menu's accelerator, which only the X
// server can press (xdotool); the Import sheet from the empty work area and from the switcher.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import {
  driverBinary,
  environmentFor,
  freshHome,
  launch,
  quit,
  requireFile,
  startDisplay,
  startDriver,
  until,
  untilWorkbench,
  xdotoolOn,
  paths,
} from "./harness.mjs";

const { binary, artifacts } = paths;

const collection = JSON.stringify({
  info: { name: "Shop API", schema: "https://schema.getpostman.com/json/collection/v2.1.0/collection.json" },
  item: [
    {
      name: "Orders",
      item: [
        {
          name: "List orders",
          request: { method: "get", url: "https://shop.test/orders" },
          event: [{ listen: "test", script: { exec: ["pm.test('ok', () => pm.response.to.have.status(200));"] } }],
        },
      ],
    },
  ],
});

function invoke(browser, name, args) {
  return browser.executeAsync(
    (name, args, done) => {
      window.__qrv.invoke(name, JSON.parse(args)).then(
        (answer) => done({ answer: JSON.stringify(answer) }),
        (reason) => done({ failed: reason }),
      );
    },
    name,
    JSON.stringify(args),
  );
}

describe("the Import sheet", { timeout: 90_000 }, () => {
  let display;
  let driver;
  let home;
  let browser;
  const cleanUp = () => {
    driver?.stop();
    display?.stop();
    home?.remove();
  };

  const sheet = () => browser.$('dialog[aria-label="Import project"]');

  // Presses a key combination in the window, as the user would.
  async function press(keys) {
    const [window] = (await xdotoolOn(display.display, "search", "--onlyvisible", "--name", "^Quorvane$")).split("\n");
    assert.ok(window, "no visible Quorvane window");
    await browser.execute(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    await xdotoolOn(display.display, "windowfocus", "--sync", window);
    await xdotoolOn(display.display, "key", "--delay", "40", keys);
  }

  // The page's menu bar is reinstalled when a project becomes current; a key that arrives in
  // between is lost, so the keys are pressed again, a few seconds apart, until the sheet shows
  // (a press while it is open does nothing). Export has no entry in the page itself, only in
  // the native menus.
  async function openWith(keys, dialog) {
    const pressedAndShown = async () => {
      await press(keys);
      return dialog.waitForDisplayed({ timeout: 3_000 }).then(
        () => true,
        () => false,
      );
    };
    await until(pressedAndShown, `${keys} did not open the sheet`);
  }

  async function paste(text) {
    // The controlled textarea takes the text as if typed in one go.
    await browser.execute((text) => {
      const area = document.querySelector('textarea[aria-label="Import JSON"]');
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
      setter.call(area, text);
      area.dispatchEvent(new Event("input", { bubbles: true }));
    }, text);
  }

  async function chooseFormat(label) {
    await sheet().$(`label=${label}`).click();
  }

  async function projects() {
    const listed = await invoke(browser, "list_projects", {});
    assert.ok(listed.answer, JSON.stringify(listed));
    return JSON.parse(listed.answer);
  }

  before(async () => {
    requireFile(binary, "run make first");
    requireFile(driverBinary, "scripts/setup.sh installs webkit2gtk-driver");
    mkdirSync(artifacts, { recursive: true });
    process.on("exit", cleanUp);
    display = await startDisplay();
    home = freshHome();
    driver = await startDriver(environmentFor(display.display, home.path));
    browser = await launch(driver.port, binary);
    await untilWorkbench(browser);
  });

  after(async () => {
    if (browser) await quit(browser);
    cleanUp();
  });

  test("a broken collection shows the command's error and keeps the pasted text", async () => {
    await browser.$("button=Import…").click();
    await sheet().waitForDisplayed();
    const broken = '{"info": {"name": "Broken"}, "item": [5]}';
    await paste(broken);
    await sheet().$("button=Import").click();
    const alert = sheet().$('[role="alert"]');
    await browser.waitUntil(async () => (await alert.getText()) !== "", { timeoutMsg: "no error shown" });
    assert.equal(
      await alert.getText(),
      "the file is not valid JSON: invalid type: integer `5`, expected struct PmItem at line 1 column 39",
    );
    assert.equal(await sheet().$('textarea[aria-label="Import JSON"]').getValue(), broken);
    assert.equal(await sheet().isDisplayed(), true);
    assert.deepEqual(await projects(), []);
  });

  test("imports a Postman collection as the current project", async () => {
    await paste(collection);
    await sheet().$("button=Import").click();
    await sheet().waitForExist({ reverse: true, timeoutMsg: "the sheet did not close" });
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector('button[aria-label="Project settings"]')?.disabled === false),
      { timeoutMsg: "the imported project did not become current" },
    );

    const listed = await projects();
    assert.deepEqual(listed.map((p) => p.name), ["Shop API"]);
    assert.equal(await browser.execute(() => localStorage.getItem("quorvane.activeProjectId")), listed[0].id);
    // The switcher and the tree show it.
    await browser.$('[role="treeitem"][aria-label="Orders"]').waitForExist({ timeoutMsg: "the tree does not show the folder" });
    assert.equal(await browser.execute(() => document.querySelector('select[aria-label="Project"]').selectedOptions[0]?.textContent), "Shop API");
    const stored = JSON.parse((await invoke(browser, "get_project", { id: listed[0].id })).answer);
    const request = stored.items[0].items[0];
    assert.deepEqual([request.name, request.method, request.url], ["List orders", "GET", "https://shop.test/orders"]);
    assert.equal(request.scripts.test, "qrv.test('ok', () => qrv.response.to.have.status(200));");
  });

  test("the Export sheet's text imports back as a second copy", async () => {
    const [first] = await projects();
    const exportSheet = browser.$('dialog[aria-label="Export project"]');
    await openWith("ctrl+shift+e", exportSheet);
    const exported = exportSheet.$('textarea[aria-label="Exported JSON"]');
    await exported.waitForExist({ timeoutMsg: "the export text did not arrive" });
    const text = await exported.getValue();
    assert.ok(text.startsWith('{\n  "format": "quorvane.project.v1",\n  "id": "' + first.id + '"'), text.slice(0, 120));
    await exportSheet.$("button=Close").click();
    await exportSheet.waitForExist({ reverse: true });

    // The switcher's own entry opens the Import sheet.
    await browser.$('select[aria-label="Project"]').selectByVisibleText("Import…");
    await sheet().waitForDisplayed();
    await chooseFormat("Quorvane export");
    await paste(text);
    await sheet().$("button=Import").click();
    await sheet().waitForExist({ reverse: true, timeoutMsg: "the sheet did not close" });

    const listed = await projects();
    assert.deepEqual(listed.map((p) => p.name), ["Shop API", "Shop API"]);
    const copy = listed.find((p) => p.id !== first.id);
    assert.ok(copy, JSON.stringify(listed));
    await browser.waitUntil(
      async () => (await browser.execute(() => localStorage.getItem("quorvane.activeProjectId"))) === copy.id,
      { timeoutMsg: "the copy did not become current" },
    );
    const png = await browser.saveScreenshot(join(artifacts, "import.png"));
    assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
  });
});
